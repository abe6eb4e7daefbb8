/*
 * Reads a whole settings file on Windows, telling an absent file apart from one that exists but
 * cannot be read. Handle closes the file on every exit, throws included.
 */
#include "settings/file_replace.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "settings/file_error.h"

namespace ionlog::settings {
namespace {

namespace fs = std::filesystem;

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
    // The handle is marked invalid before closing, so a second Close, such as the destructor's
    // after an explicit one, does nothing and returns true.
    return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

}  // namespace

bool ReadFileContents(const fs::path& path, std::string& bytes) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Only a missing file or folder counts as absent; denied access and other errors throw.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
    throw UnableToOpenFile(path);
  }
  // Sharing both read and write lets a file that another program holds open for writing still be
  // read.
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
