#include "broker/spool.h"

#include <fstream>
#include <system_error>

namespace ionlog::broker {
namespace {

// Rewriting the file on every acknowledgement would cost a copy per row; it is trimmed when it
// empties, and otherwise once this many rows at its front are stale.
constexpr std::size_t kRewriteAfter = 512;

}  // namespace

std::filesystem::path Spool::PathFor(const std::filesystem::path& table) {
  std::filesystem::path spool = table;
  spool.replace_extension(".spool");
  return spool;
}

Spool::Spool(std::filesystem::path path) : path_(std::move(path)) {
  {
    std::ifstream in(path_, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t nl = content.find('\n'); nl != std::string::npos;
         nl = content.find('\n', start)) {
      if (nl > start) pending_.emplace_back(content, start, nl - start);
      start = nl + 1;
    }
    // A torn last line would otherwise be glued to the next row appended.
    if (start < content.size()) droppedSinceRewrite_ = 1;
  }
  file_.emplace(path_);
  if (droppedSinceRewrite_ != 0) Rewrite();
}

Spool::~Spool() = default;

SpoolFile& Spool::File() {
  // A rewrite that failed halfway may have left the file closed.
  if (!file_) file_.emplace(path_);
  return *file_;
}

void Spool::Append(const std::string& line) {
  File().Append(line + '\n');
  pending_.push_back(line);
}

void Spool::DropFront(std::size_t count) {
  if (count > pending_.size()) count = pending_.size();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  droppedSinceRewrite_ += count;
  if (pending_.empty()) {
    File().Empty();
    droppedSinceRewrite_ = 0;
  } else if (droppedSinceRewrite_ >= kRewriteAfter) {
    Rewrite();
  }
}

void Spool::Rewrite() {
  std::string data;
  for (const std::string& line : pending_) data += line + '\n';
  // Closed first: Windows renames over no open file.
  file_.reset();
  SpoolFile::Replace(path_, data);
  file_.emplace(path_);
  droppedSinceRewrite_ = 0;
}

}  // namespace ionlog::broker
