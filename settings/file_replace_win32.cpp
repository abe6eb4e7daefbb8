#include "settings/file_replace.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <system_error>

#include "settings/file_error.h"

namespace ionlog::settings {
namespace {

namespace fs = std::filesystem;

using PieceWriter = std::function<void(std::string_view piece)>;

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

bool WriteAll(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(handle, bytes.data(), ask, &n, nullptr) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// A new, unique file beside `target`, opened for writing and shared with no one.
HANDLE CreateTemporary(const fs::path& target, fs::path& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = target;
    temp += L".tmp." + std::to_wstring(::GetCurrentProcessId()) + L"." +
            std::to_wstring(counter++);
    HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) return handle;
  }
  return INVALID_HANDLE_VALUE;
}

void Replace(const fs::path& path, const std::function<void(const PieceWriter&)>& produce) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) throw UnableToCreateFile(path);
  }

  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    throw UnableToCreateFile(path);
  }

  fs::path temp;
  Handle file(CreateTemporary(target, temp));
  if (!file.Valid()) throw UnableToCreateFile(path);

  bool ok = true;
  try {
    produce([&](std::string_view piece) { ok = ok && WriteAll(file.get(), piece); });
  } catch (...) {
    file.Close();
    ::DeleteFileW(temp.c_str());
    throw;
  }
  ok = ok && ::FlushFileBuffers(file.get()) != 0;
  ok = file.Close() && ok;
  // Write-through: the call returns once the rename itself is on the disk.
  ok = ok && ::MoveFileExW(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    ::DeleteFileW(temp.c_str());
    throw UnableToCreateFile(path);
  }
}

}  // namespace

void ReplaceFileContents(const fs::path& path, std::string_view bytes) {
  Replace(path, [&](const PieceWriter& write) { write(bytes); });
}

bool ReadFileContents(const fs::path& path, std::string& bytes) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw UnableToOpenFile(path);
  }
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) throw UnableToOpenFile(path);
  bytes.clear();
  char buffer[8192];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) throw UnableToOpenFile(path);
    if (n == 0) return true;
    bytes.append(buffer, n);
  }
}

}  // namespace ionlog::settings
