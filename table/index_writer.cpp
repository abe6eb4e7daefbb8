#include "table/index_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace ionlog::table {
namespace {

bool ByKey(const IndexKeyEntry& a, const IndexKeyEntry& b) {
  return a.key < b.key;
}

}  // namespace

IndexWriter::IndexWriter(std::filesystem::path mdxPath, IndexTagData tag)
    : path_(std::move(mdxPath)), tag_(std::move(tag)) {
  tag_.entries.clear();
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

std::optional<std::string> IndexWriter::Reset(std::vector<IndexKeyEntry> entries, bool now) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [this] { return !writing_; });
  if (!std::is_sorted(entries.begin(), entries.end(), ByKey)) {
    std::stable_sort(entries.begin(), entries.end(), ByKey);
  }
  tag_.entries = std::move(entries);
  added_.clear();
  dirty_ = true;
  if (!now) {
    wake_.notify_all();
    return std::nullopt;
  }
  writing_ = true;
  return WriteOut(lock);
}

void IndexWriter::Added(std::string key, std::uint32_t record) {
  {
    std::lock_guard lock(mutex_);
    added_.push_back({std::move(key), record});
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
  std::vector<IndexKeyEntry> added = std::move(added_);
  added_.clear();
  dirty_ = false;
  const auto start = std::chrono::steady_clock::now();
  lastStart_ = start;
  lock.unlock();

  std::optional<std::string> failure;
  try {
    std::sort(added.begin(), added.end(), ByKey);
    const auto middle = tag_.entries.insert(tag_.entries.end(),
                                            std::make_move_iterator(added.begin()),
                                            std::make_move_iterator(added.end()));
    std::inplace_merge(tag_.entries.begin(), middle, tag_.entries.end(), ByKey);
    WriteIndexFile(path_, tag_);
  } catch (const IndexFileError& error) {
    failure = error.Reason();
  } catch (const std::exception& error) {
    failure = error.what();
  }

  lock.lock();
  lastDuration_ = std::chrono::steady_clock::now() - start;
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
    const auto pause = std::max<std::chrono::steady_clock::duration>(minimumInterval_,
                                                                     10 * lastDuration_);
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
