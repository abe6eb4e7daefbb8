/*
 * Writes a new file under a unique temporary name beside the resolved target, then puts it in the
 * target's place by rename in Commit. Small writes gather in a one-megabyte buffer that Flush
 * sends to the device at the running offset written_. Device, TempPath and Commit each flush
 * first, so bytes reach the file in the order written. Any failure throws ReplaceError with the
 * system's reason, and the destructor removes the temporary unless Commit finished.
 */
#include "table/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace ionlog::table {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

// Callers clear errno before each call, so a failure that sets no errno reports the fallback
// instead of an older error.
int LastError(int fallback = EIO) {
  return errno != 0 ? errno : fallback;
}

}  // namespace

ReplaceError::ReplaceError(const std::filesystem::path& path, int error)
    : std::runtime_error("Unable to create file \"" + path.string() + "\""),
      reason_(std::strerror(error)) {}

FileReplacement::FileReplacement(const std::filesystem::path& path, Durability durability)
    : path_(path), target_(ReplacementTarget(path)), durability_(durability) {
  errno = 0;
  if (!MayReplace(target_, existed_)) Fail(LastError(EACCES));
  static std::atomic<unsigned> counter{0};
  // Names are target plus ".tmp.<process id>.<counter>", the counter shared by every instance in
  // the process; only a name that already exists (EEXIST) leads to another try, at most 100.
  for (int attempt = 0; attempt < 100 && !device_; ++attempt) {
    temp_ = target_;
    temp_ += ".tmp." + std::to_string(CurrentProcessId()) + "." + std::to_string(counter++);
    errno = 0;
    device_ = CreateNewFileDevice(temp_);
    if (!device_ && errno != EEXIST) break;
  }
  if (!device_) {
    const int error = LastError();
    // Cleared so the destructor does not remove a file this object never created.
    temp_.clear();
    Fail(error);
  }
  buffer_.reserve(kBufferSize);
}

FileReplacement::~FileReplacement() {
  if (committed_ || temp_.empty()) return;
  device_.reset();
  std::error_code ignored;
  std::filesystem::remove(temp_, ignored);
}

void FileReplacement::Fail(int error) const {
  throw ReplaceError(path_, error);
}

void FileReplacement::Flush() {
  if (buffer_.empty()) return;
  errno = 0;
  if (!device_ || !device_->WriteAt(written_, buffer_.data(), buffer_.size())) Fail(LastError());
  written_ += buffer_.size();
  buffer_.clear();
}

void FileReplacement::Write(std::string_view bytes) {
  // Flushing first keeps the order: with 600 KiB buffered and 500 KiB arriving, the 600 KiB are
  // written, then the 500 KiB start an empty buffer.
  if (buffer_.size() + bytes.size() > kBufferSize) Flush();
  if (bytes.size() >= kBufferSize) {
    errno = 0;
    if (!device_ || !device_->WriteAt(written_, bytes.data(), bytes.size())) Fail(LastError());
    written_ += bytes.size();
    return;
  }
  buffer_.append(bytes);
}

FileDevice& FileReplacement::Device() {
  Flush();
  if (!device_) Fail(EBADF);
  return *device_;
}

const std::filesystem::path& FileReplacement::TempPath() {
  Flush();
  device_.reset();
  return temp_;
}

void FileReplacement::Commit(const std::function<void()>& beforeRename) {
  Flush();
  errno = 0;
  // Taken again when a writer by name had it.
  if (!device_) device_ = OpenFileDevice(temp_, OpenMode::kExclusive);
  if (!device_) Fail(LastError());
  const bool synced = durability_ == Durability::kSynced;
  errno = 0;
  if (synced && !device_->Sync()) Fail(LastError());
  // The mode and owner are copied before the rename, so the target never shows the temporary's
  // permissions.
  if (existed_ && !CopyModeAndOwner(target_, temp_)) Fail(LastError(EPERM));
  if (beforeRename) beforeRename();
  errno = 0;
  if (!RenameOver(temp_, target_, synced)) Fail(LastError());
  committed_ = true;
}

void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability) {
  FileReplacement file(path, durability);
  file.Write(bytes);
  file.Commit();
}

}  // namespace ionlog::table
