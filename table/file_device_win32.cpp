#include "table/file_device.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace ionlog::table {
namespace {

// Callers read errno, as they do after a refused lock on other systems.
void SetErrnoFromLastError() {
  switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      errno = EWOULDBLOCK;
      break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
      break;
  }
}

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// One transfer at a time stays well below DWORD's limit.
constexpr std::size_t kMaxTransfer = 1u << 30;

class WinFileDevice : public FileDevice {
 public:
  explicit WinFileDevice(HANDLE handle) : handle_(handle) {}
  ~WinFileDevice() override { ::CloseHandle(handle_); }
  WinFileDevice(const WinFileDevice&) = delete;
  WinFileDevice& operator=(const WinFileDevice&) = delete;

  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(offset + done);
      DWORD n = 0;
      const auto ask = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
      if (!::ReadFile(handle_, data + done, ask, &n, &at) || n == 0) break;
      done += n;
    }
    return done;
  }

  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED at = At(offset + done);
      DWORD n = 0;
      const auto ask = static_cast<DWORD>(std::min(size - done, kMaxTransfer));
      if (!::WriteFile(handle_, data + done, ask, &n, &at) || n == 0) return false;
      done += n;
    }
    return true;
  }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    return ::GetFileSizeEx(handle_, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  }

  bool Truncate(std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end) != 0;
  }

  bool Sync() override { return ::FlushFileBuffers(handle_) != 0; }

 private:
  HANDLE handle_;
};

// The share mode is the lock. An exclusive holder lets others only read (as on Linux, where a
// plain reader is not bound by the lock) and rename (so a pack can move its finished file into
// place); every other exclusive or shared open of ours is refused, and so is any writer. Shared
// holders share reading only, which keeps any writer and every exclusive open out.
std::unique_ptr<FileDevice> Open(const std::filesystem::path& path, DWORD access, DWORD share,
                                 DWORD disposition) {
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return nullptr;
  }
  return std::make_unique<WinFileDevice>(handle);
}

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kExclusiveShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

}  // namespace

std::unique_ptr<FileDevice> OpenFileDevice(const std::filesystem::path& path, OpenMode mode) {
  if (mode == OpenMode::kExclusive) {
    return Open(path, kReadWrite, kExclusiveShare, OPEN_EXISTING);
  }
  return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
}

std::unique_ptr<FileDevice> OpenFileForInspection(const std::filesystem::path& path) {
  // Shares everything, so a table this process already holds can still be looked at.
  return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
              OPEN_EXISTING);
}

std::filesystem::path ReplacementTarget(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const auto target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

bool CopyModeAndOwner(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Only the read-only attribute carries over; owners and ACLs stay as the folder gives them.
  const DWORD attributes = ::GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD current = ::GetFileAttributesW(to.c_str());
  if (current == INVALID_FILE_ATTRIBUTES) return false;
  const DWORD wanted = (current & ~FILE_ATTRIBUTE_READONLY) | (attributes & FILE_ATTRIBUTE_READONLY);
  return wanted == current || ::SetFileAttributesW(to.c_str(), wanted) != 0;
}

std::unique_ptr<FileDevice> CreateFileDevice(const std::filesystem::path& path) {
  // Opened without truncating first, so a file another program holds is refused, not emptied.
  auto device = Open(path, kReadWrite, kExclusiveShare, OPEN_ALWAYS);
  if (device && !device->Truncate(0)) return nullptr;
  return device;
}

void SyncFolder(const std::filesystem::path&) {
  // Folders cannot be flushed here; renames that must last ask for write-through themselves.
}

bool MayReplace(const std::filesystem::path& target, bool& exists) {
  // Windows keeps no permission bits: a folder or a read-only file is what cannot be replaced.
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists) {
    const DWORD error = ::GetLastError();
    SetErrnoFromLastError();
    return error == ERROR_FILE_NOT_FOUND;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    errno = EACCES;
    return false;
  }
  return true;
}

std::unique_ptr<FileDevice> CreateNewFileDevice(const std::filesystem::path& path) {
  auto device = Open(path, kReadWrite, kExclusiveShare, CREATE_NEW);
  if (!device && ::GetLastError() == ERROR_FILE_EXISTS) errno = EEXIST;
  return device;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  // Write-through: the call returns once the rename itself is on the disk.
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0);
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  SetErrnoFromLastError();
  return false;
}

unsigned long CurrentProcessId() {
  return ::GetCurrentProcessId();
}

}  // namespace ionlog::table
