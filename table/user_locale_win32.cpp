#include <windows.h>

#include "table/language_driver.h"

namespace ionlog::table {

// The system's ANSI code page and the language and sublanguage of the user's locale.
UserLocale CurrentUserLocale() {
  UserLocale locale;
  locale.ansiCodePage = static_cast<int>(::GetACP());
  locale.localeId = static_cast<std::uint16_t>(::GetUserDefaultLCID() & 0xFFFF);
  return locale;
}

}  // namespace ionlog::table
