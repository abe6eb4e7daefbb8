#pragma once

// Replacing a whole file. Every file the program writes whole (the settings, the exports, the
// index file, a packed table) goes through here, with one guarantee:
//
//   Until Commit returns, the path names the old file, unchanged (or nothing, when there was
//   none); once it returns, the complete new file. A failure at any step leaves the old file as
//   it was and no temporary behind.
//
//   kSynced: when Commit returns, the new file's bytes and its name are on the disk, so a power
//   cut afterwards keeps it. For files that hold the only copy of their data.
//   kUnsynced: the same while the system runs; after a power cut the path may hold the old file
//   or, on file systems that do not write a file's data before its rename, an incomplete new
//   one. Only for files made again from others (the index file, rebuilt at every open).
//
// A symbolic link is written through to its final target, which keeps its permission bits and,
// where the system allows, its owner. A folder, or a file that may not be written (read-only),
// is not replaced.

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "table/file_device.h"

namespace ionlog::table {

enum class Durability { kSynced, kUnsynced };

// A replacement that failed: what() is "Unable to create file "<path>"", Reason() what the
// system said ("No space left on device").
class ReplaceError : public std::runtime_error {
 public:
  ReplaceError(const std::filesystem::path& path, int error);
  const std::string& Reason() const { return reason_; }

 private:
  std::string reason_;
};

// A new file written under a temporary name beside its target, put in the target's place by
// Commit. Abandoned (destroyed without Commit) it leaves the old file and no temporary.
class FileReplacement {
 public:
  FileReplacement(const std::filesystem::path& path, Durability durability);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Appends bytes (buffered, so small pieces are cheap).
  void Write(std::string_view bytes);
  // The new file, held exclusively, for writes at any offset.
  FileDevice& Device();
  // For a writer that opens the file by name itself: the file is let go here (other systems
  // let no one else write a file held open) and taken again by Commit. Write and Device are
  // not used afterwards.
  const std::filesystem::path& TempPath();

  // Puts the new file in the target's place. beforeRename runs just before, to let go of the
  // old file (Windows renames nothing over a file that is open). Throws ReplaceError.
  void Commit(const std::function<void()>& beforeRename = {});
  // After Commit: the new file under the target's name, still held exclusively.
  std::unique_ptr<FileDevice> TakeDevice() { return std::move(device_); }

  const std::filesystem::path& Target() const { return target_; }
  [[noreturn]] void Fail(int error) const;

 private:
  void Flush();

  std::filesystem::path path_;    // as the caller named it, for messages
  std::filesystem::path target_;  // the file replaced: path_ with a link resolved
  std::filesystem::path temp_;
  Durability durability_;
  bool existed_ = false;
  bool committed_ = false;
  std::unique_ptr<FileDevice> device_;
  std::uint64_t written_ = 0;
  std::string buffer_;
};

// Replaces the file at path with exactly bytes, as FileReplacement does.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability = Durability::kSynced);

}  // namespace ionlog::table
