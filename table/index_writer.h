#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "table/file_device.h"
#include "table/index_file.h"
#include "table/key_index.h"

namespace ionlog::table {

// Keeps the index file of an open table up to date while rows are appended, so that other
// programs and the files left by a power cut see every row, without the appending thread ever
// waiting for it. The table's big block of keys is shared, not copied; appended keys are
// handed over one by one. A thread of its own, at most about once a second, puts the keys
// appended since its last turn into the file in place (a block or two per key), and writes the
// file whole after a Reset, or when the file on disk is not the one it wrote (deleted, torn by
// a failed write); a whole write is no more often than ten times what one takes.
class IndexWriter {
 public:
  using FileOpener =
      std::function<std::unique_ptr<FileDevice>(const std::filesystem::path&, OpenMode)>;

  // tag: name, expression, key length and distinctness; its entries are ignored.
  IndexWriter(std::filesystem::path mdxPath, IndexTagData tag);
  ~IndexWriter();  // drops what is not written yet: Flush first to keep it
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;

  // Replaces every key (after a rebuild, a pack, an edited key, a fold of the table's recent
  // keys). now: written on the calling thread before returning; otherwise by the thread in its
  // turn. Returns why a write failed, nothing when it succeeded or was left to the thread.
  std::optional<std::string> Reset(std::shared_ptr<const KeyBlock> keys, bool now);
  // The same from loose entries (in any order; of equal keys the first stays).
  std::optional<std::string> Reset(const std::vector<IndexKeyEntry>& entries, bool now);
  // A key of an appended row, not among the keys yet; written by the thread in its turn.
  // base: when given, the table's new block of every key, this one included (after a fold).
  void Added(std::string key, std::uint32_t record,
             std::shared_ptr<const KeyBlock> base = nullptr);
  // Writes what is pending on the calling thread (after a write in flight ends). Returns why
  // it failed; nothing when it succeeded or nothing was pending.
  std::optional<std::string> Flush();
  // Why the last write of the thread failed, once; nothing when none failed since.
  std::optional<std::string> TakeFailure();

  // The shortest pause between two writes: tests shorten it.
  void SetMinimumInterval(std::chrono::milliseconds interval);
  // How the file is opened for writing in place (tests hand in failing devices).
  void SetFileOpener(FileOpener opener);

 private:
  void Run();
  // Merges the pending keys and writes the file; the caller has set writing_.
  std::optional<std::string> WriteOut(std::unique_lock<std::mutex>& lock);

  const std::filesystem::path path_;
  const IndexTagData tag_;  // name, expression, key length; no entries
  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<const KeyBlock> keys_;
  std::vector<IndexKeyEntry> added_;    // not in keys_; since the last Reset or fold
  std::vector<IndexKeyEntry> pending_;  // not in the file yet, to go in place
  bool wholeDue_ = true;                // the file is to be written whole
  FileOpener opener_;
  bool dirty_ = false;
  bool writing_ = false;
  bool stop_ = false;
  std::optional<std::string> failure_;
  std::chrono::milliseconds minimumInterval_{1000};
  std::chrono::steady_clock::time_point lastStart_{};
  std::chrono::steady_clock::duration lastDuration_{};
  std::thread thread_;
};

}  // namespace ionlog::table
