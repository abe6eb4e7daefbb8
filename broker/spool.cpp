#include "broker/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

namespace ionlog::broker {
namespace {

// Rewriting the file on every acknowledgement would cost a copy per row; it is trimmed when it
// empties, and otherwise once this many rows at its front are stale.
constexpr std::size_t kRewriteAfter = 512;

[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void WriteAll(int fd, const std::string& data, const std::filesystem::path& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write the spool", path);
    }
    done += static_cast<std::size_t>(n);
  }
}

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
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd_ < 0) ThrowErrno("cannot open the spool", path_);
  if (droppedSinceRewrite_ != 0) Rewrite();
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::Append(const std::string& line) {
  WriteAll(fd_, line + '\n', path_);
  pending_.push_back(line);
}

void Spool::DropFront(std::size_t count) {
  if (count > pending_.size()) count = pending_.size();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
  droppedSinceRewrite_ += count;
  if (pending_.empty()) {
    if (::ftruncate(fd_, 0) != 0) ThrowErrno("cannot empty the spool", path_);
    droppedSinceRewrite_ = 0;
  } else if (droppedSinceRewrite_ >= kRewriteAfter) {
    Rewrite();
  }
}

void Spool::Rewrite() {
  // A new file renamed over the old one: a crash leaves either of them whole.
  const std::filesystem::path temp = path_.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("cannot write the spool", temp);
  try {
    std::string data;
    for (const std::string& line : pending_) data += line + '\n';
    WriteAll(fd, data, temp);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::rename(temp.c_str(), path_.c_str()) != 0) {
    ::close(fd);
    ThrowErrno("cannot replace the spool", path_);
  }
  ::close(fd_);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ::close(fd);
  if (fd_ < 0) ThrowErrno("cannot open the spool", path_);
  droppedSinceRewrite_ = 0;
}

}  // namespace ionlog::broker
