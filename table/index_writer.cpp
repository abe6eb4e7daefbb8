#include "table/index_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace ionlog::table {
namespace {

// The shared block merged with the keys appended since, in key order.
class MergedKeys : public IndexKeySource {
 public:
  MergedKeys(const KeyBlock& keys, const KeyBlock& added) : keys_(keys), added_(added) {}
  std::size_t Count() const override { return keys_.Size() + added_.Size(); }
  void ForEach(const KeyVisitor& visit) const override {
    ForEachInKeyOrder(keys_, added_, visit);
  }

 private:
  const KeyBlock& keys_;
  const KeyBlock& added_;
};

IndexTagData WithoutEntries(IndexTagData tag) {
  tag.entries.clear();
  tag.entries.shrink_to_fit();
  return tag;
}

}  // namespace

IndexWriter::IndexWriter(std::filesystem::path mdxPath, IndexTagData tag)
    : path_(std::move(mdxPath)),
      tag_(WithoutEntries(std::move(tag))),
      keys_(std::make_shared<const KeyBlock>(static_cast<std::size_t>(tag_.keyLength))),
      opener_(OpenFileDevice) {
  thread_ = std::thread([this] { Run(); });
}

IndexWriter::~IndexWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void IndexWriter::SetMinimumInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  minimumInterval_ = interval;
}

void IndexWriter::SetFileOpener(FileOpener opener) {
  std::lock_guard lock(mutex_);
  opener_ = std::move(opener);
}

std::optional<std::string> IndexWriter::Reset(std::shared_ptr<const KeyBlock> keys, bool now) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !writing_; });
  keys_ = std::move(keys);
  added_.clear();
  pending_.clear();
  wholeDue_ = true;
  dirty_ = true;
  if (!now) {
    wake_.notify_all();
    return std::nullopt;
  }
  writing_ = true;
  return WriteOut(lock);
}

std::optional<std::string> IndexWriter::Reset(const std::vector<IndexKeyEntry>& entries,
                                              bool now) {
  auto keys = std::make_shared<KeyBlock>(static_cast<std::size_t>(tag_.keyLength));
  keys->Reserve(entries.size());
  for (const auto& entry : entries) {
    if (entry.key.size() != static_cast<std::size_t>(tag_.keyLength)) {
      return "Invalid key for record " + std::to_string(entry.record);
    }
    keys->Add(entry.key, entry.record);
  }
  keys->Seal();
  return Reset(std::shared_ptr<const KeyBlock>(std::move(keys)), now);
}

void IndexWriter::Added(std::string key, std::uint32_t record,
                        std::shared_ptr<const KeyBlock> base) {
  {
    std::lock_guard lock(mutex_);
    if (base) {
      keys_ = std::move(base);
      added_.clear();
    } else {
      added_.push_back({key, record});
    }
    pending_.push_back({std::move(key), record});
    dirty_ = true;
  }
  wake_.notify_all();
}

std::optional<std::string> IndexWriter::Flush() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !writing_; });
  if (!dirty_) return std::nullopt;
  writing_ = true;
  return WriteOut(lock);
}

std::optional<std::string> IndexWriter::TakeFailure() {
  std::lock_guard lock(mutex_);
  return std::exchange(failure_, std::nullopt);
}

std::optional<std::string> IndexWriter::WriteOut(std::unique_lock<std::mutex>& lock) {
  // The block is never changed once shared; the appended keys are few, so a copy is cheap.
  const std::shared_ptr<const KeyBlock> keys = keys_;
  std::vector<IndexKeyEntry> added = added_;
  std::vector<IndexKeyEntry> pending = std::move(pending_);
  pending_.clear();
  bool whole = std::exchange(wholeDue_, false);
  const FileOpener opener = opener_;
  dirty_ = false;
  const auto start = std::chrono::steady_clock::now();
  lock.unlock();

  std::optional<std::string> failure;
  if (!whole && !pending.empty()) {
    // A file that is not as the last write left it (gone, torn, another program's) is
    // written whole instead.
    std::unique_ptr<FileDevice> file = opener(path_, OpenMode::kExclusive);
    whole = !file || InsertIntoIndexFile(*file, static_cast<std::size_t>(tag_.keyLength),
                                         pending);
  }
  if (whole) {
    try {
      KeyBlock sorted(static_cast<std::size_t>(tag_.keyLength));
      sorted.Reserve(added.size());
      for (const auto& entry : added) sorted.Add(entry.key, entry.record);
      sorted.Seal();
      WriteIndexFile(path_, tag_, MergedKeys(*keys, sorted));
    } catch (const IndexFileError& error) {
      failure = error.Reason();
    } catch (const std::exception& error) {
      failure = error.what();
    }
  }

  lock.lock();
  lastStart_ = start;
  if (whole) lastDuration_ = std::chrono::steady_clock::now() - start;
  // A failed write is tried again, whole, in the thread's next turn: on Windows a reader that
  // holds the file for a moment makes the replace fail, and the file must not stay behind the
  // rows.
  if (failure) {
    wholeDue_ = true;
    dirty_ = true;
  }
  writing_ = false;
  wake_.notify_all();
  return failure;
}

void IndexWriter::Run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!dirty_ || writing_) {
      wake_.wait(lock);
      continue;
    }
    // Keys in place are cheap; a whole write of a big table waits longer.
    const auto pause = wholeDue_ ? std::max<std::chrono::steady_clock::duration>(
                                       minimumInterval_, 10 * lastDuration_)
                                 : std::chrono::steady_clock::duration(minimumInterval_);
    const auto due = lastStart_ + pause;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    writing_ = true;
    if (auto failure = WriteOut(lock)) failure_ = std::move(failure);
  }
}

}  // namespace ionlog::table
