/*
 * Windows versions of the same folder queries. The executable's folder comes from the module file
 * name and the Documents known folder from the shell. System locations are found by comparing
 * against the Program Files and Windows folders named by environment variables. Writability is
 * tested by creating and dropping a probe file. Failures give an empty path or false.
 */
#include "table/system_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cwctype>
#include <string>
#include <system_error>

namespace ionlog::table {

std::filesystem::path ExecutableFolder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A result of 0 means the call failed; the empty path says the folder is unknown.
    if (n == 0) return {};
    // A result equal to the buffer size means the name was cut short, so the buffer doubles and
    // the call repeats; only n below the size is a whole name.
    if (n < name.size()) {
      name.resize(n);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);  // long paths do not fit MAX_PATH
  }
}

std::filesystem::path DocumentsFolder() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  // The returned string is freed whether or not the call succeeded; on failure folder stays null.
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &folder))) {
    result = folder;
  }
  ::CoTaskMemFree(folder);
  return result;
}

bool IsSystemLocation(const std::filesystem::path& folder) {
  // Both sides are lowered, given backslashes and stripped of trailing separators, but never below
  // three characters, so "c:\" stays a drive root.
  const auto lower = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
    // One separator style, no trailing separator.
    for (wchar_t& c : text) if (c == L'/') c = L'\\';
    while (text.size() > 3 && text.back() == L'\\') text.pop_back();
    return text;
  };
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
  if (error) real = folder.lexically_normal();
  const std::wstring path = lower(real.wstring());
  for (const wchar_t* variable : {L"ProgramFiles", L"ProgramFiles(x86)", L"SystemRoot"}) {
    wchar_t value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(variable, value, MAX_PATH);
    // A missing variable returns 0, and one too long for the buffer returns a size of at least
    // MAX_PATH; both are skipped.
    if (n == 0 || n >= MAX_PATH) continue;
    const std::wstring root = lower(value);
    // The separator check stops "c:\program files (x86)" matching root "c:\program files" as a
    // bare prefix, since the next character there is a blank.
    if (path == root || (path.starts_with(root) && path[root.size()] == L'\\')) return true;
  }
  return false;
}

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return false;
  // Permission bits say nothing here (access lists decide), so a file is made and dropped.
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    // Process id, tick count and attempt number make a fresh name; only ERROR_FILE_EXISTS from
    // CREATE_NEW leads to another of the 16 tries.
    const std::filesystem::path probe =
        folder / (L".write-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(attempt));
    // FILE_FLAG_DELETE_ON_CLOSE removes the probe when its handle closes, so a successful test
    // leaves no file behind.
    HANDLE handle = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return true;
    }
    // Any other failure, such as access denied, counts as not writable.
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

}  // namespace ionlog::table
