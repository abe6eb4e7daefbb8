/*
 * Windows forms of the login and computer names: both are read as UTF-16 and converted to UTF-8,
 * and either is empty when its call fails.
 */
#include "audit/identity.h"

#include <windows.h>

#include <string>

namespace ionlog::audit {
namespace {

// Two passes: the first asks for the UTF-8 size, the second fills a string of that size; a size of
// zero or less gives an empty string.
std::string Utf8(const wchar_t* text, DWORD length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                        nullptr);
  }
  return out;
}

}  // namespace

std::string LoginName() {
  wchar_t name[257] = {};
  DWORD size = 257;
  if (!GetUserNameW(name, &size) || size == 0) return {};
  return Utf8(name, size - 1);  // the count includes the terminating NUL
}

std::string HostName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(name, &size)) return {};
  // GetComputerNameW leaves in size the count without the NUL, so nothing is subtracted here.
  return Utf8(name, size);
}

}  // namespace ionlog::audit
