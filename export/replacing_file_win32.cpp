/*
 * The Windows form of ReplacingFile. The constructor resolves a symbolic link to its target,
 * refuses folders and read-only files, and exclusively creates a new temporary file beside the
 * target. Write buffers up to 64 KiB, while Commit flushes, closes, syncs the file by name and
 * moves it over the target. Unless Commit succeeded, the destructor closes the handle and deletes
 * the temporary file, so a failure at any step leaves the target untouched. Every failure throws
 * through Fail.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <system_error>

#include "export/replacing_file.h"
#include "settings/file_error.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 16;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // _write takes an unsigned count, so each call is capped at 1 GiB; the loop continues after a
    // short write.
    const unsigned ask = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes.size());
    const int n = ::_write(fd, bytes.data(), ask);
    // Zero and an error both count as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& path) : path_(path), target_(path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    target_ = fs::weakly_canonical(path, ec);
    if (ec) Fail();
  }
  // A folder or a read-only file is not replaced. Windows keeps no permission bits to carry
  // over.
  const DWORD attributes = ::GetFileAttributesW(target_.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    Fail();
  }
  static std::atomic<unsigned> counter{0};
  // Names take the form "<target>.tmp.<process id>.<counter>". Because _O_EXCL fails on an
  // existing name, only EEXIST moves on to the next counter, for up to 100 tries; any other error
  // stops at once.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_;
    temp_ += L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." +
             std::to_wstring(counter++);
    fd_ = ::_wopen(temp_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // Cleared so the destructor does not delete a file this object never created.
    temp_.clear();
    Fail();
  }
  buffer_.reserve(kBufferSize);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::_close(fd_);
  if (!committed_ && !temp_.empty()) ::DeleteFileW(temp_.c_str());
}

void ReplacingFile::Fail() {
  throw settings::UnableToCreateFile(path_);
}

void ReplacingFile::Flush() {
  if (buffer_.empty()) return;
  if (fd_ < 0 || !WriteAll(fd_, buffer_)) Fail();
  buffer_.clear();
}

void ReplacingFile::Write(std::string_view bytes) {
  // Example: with 60 KiB buffered, a 10 KiB piece first flushes the buffer and is then buffered
  // itself. A piece of 64 KiB or more goes straight to the file after the flush.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() >= kBufferSize) {
      if (fd_ < 0 || !WriteAll(fd_, bytes)) Fail();
      return;
    }
  }
  buffer_.append(bytes);
}

void ReplacingFile::Commit() {
  Flush();
  if (fd_ < 0) Fail();
  const int fd = fd_;
  // fd_ is cleared before closing, so the destructor never closes the descriptor a second time,
  // even when _close fails.
  fd_ = -1;
  if (::_close(fd) != 0) Fail();
  // Reopened by name: a writer given TempPath may have written through its own handle.
  const HANDLE sync = ::CreateFileW(temp_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (sync == INVALID_HANDLE_VALUE) Fail();
  bool ok = ::FlushFileBuffers(sync) != 0;
  ok = ::CloseHandle(sync) != 0 && ok;
  // Write-through: the call returns once the rename itself is on the disk.
  if (!ok || !::MoveFileExW(temp_.c_str(), target_.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Fail();
  }
  committed_ = true;
}

}  // namespace ionlog::exporting
