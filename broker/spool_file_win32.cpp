/*
 * Windows side of SpoolFile, with the POSIX contract: the HANDLE lives in the integer handle_ and
 * HandleOf casts it back, writes go in bounded pieces until every byte is taken, and Replace
 * writes a sibling ".new" file and moves it over the target.
 */
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "broker/spool_file.h"

namespace ionlog::broker {
namespace {

[[noreturn]] void ThrowLastError(const std::string& what, const std::filesystem::path& path) {
  const DWORD error = ::GetLastError();
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          what + " " + path.string());
}

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

void WriteAll(HANDLE handle, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    // WriteFile counts in a DWORD, so each call asks for at most 1<<30 bytes; a 3 GiB view, for
    // one, goes in three calls.
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(handle, data.data(), ask, &n, nullptr) || n == 0) {
      ThrowLastError("cannot write the spool", path);
    }
    data.remove_prefix(n);
  }
}

}  // namespace

SpoolFile::SpoolFile(const std::filesystem::path& path) : path_(path) {
  // Readers, and the rename of a trimmed copy over it, are not kept out, as on POSIX.
  const HANDLE handle =
      ::CreateFileW(path_.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError("cannot open the spool", path_);
  handle_ = reinterpret_cast<std::intptr_t>(handle);
}

SpoolFile::~SpoolFile() {
  ::CloseHandle(HandleOf(handle_));
}

void SpoolFile::Append(std::string_view bytes) {
  // The only writer: the end found here is still the end when the bytes go.
  LARGE_INTEGER end{};
  // The handle has no append mode, so each Append first moves the file pointer to the end; end
  // receives that offset and is not read.
  if (!::SetFilePointerEx(HandleOf(handle_), LARGE_INTEGER{}, &end, FILE_END)) {
    ThrowLastError("cannot write the spool", path_);
  }
  WriteAll(HandleOf(handle_), bytes, path_);
}

void SpoolFile::Empty() {
  // Truncation is a seek to offset 0 and SetEndOfFile there; the pointer left at 0 matters not, as
  // Append seeks to the end before writing.
  if (!::SetFilePointerEx(HandleOf(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(HandleOf(handle_))) {
    ThrowLastError("cannot empty the spool", path_);
  }
}

void SpoolFile::Replace(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path temp = path;
  temp += L".new";
  // Share mode 0 lets no other open reach the temporary file while it is written; CREATE_ALWAYS
  // empties any file already there.
  const HANDLE handle = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError("cannot write the spool", temp);
  try {
    WriteAll(handle, bytes, temp);
  } catch (...) {
    ::CloseHandle(handle);
    throw;
  }
  if (!::CloseHandle(handle)) ThrowLastError("cannot write the spool", temp);
  // Write-through: the call returns once the rename itself is on the disk.
  if (!::MoveFileExW(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ThrowLastError("cannot replace the spool", path);
  }
}

}  // namespace ionlog::broker
