/*
 * Returns the current user name from GetUserNameW as UTF-8, or an empty string when the call fails
 * or gives no name.
 */
#include <windows.h>

#include "settings/audit_settings.h"

namespace ionlog::settings {

std::string LoginName() {
  wchar_t name[257];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size) || size <= 1) return "";
  // On success size counts the terminating null, so size - 1 leaves it out of the conversion.
  const int wide = static_cast<int>(size - 1);
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, wide, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, name, wide, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace ionlog::settings
