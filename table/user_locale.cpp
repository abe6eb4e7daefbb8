/*
 * Builds the user's locale from the first non-empty of LC_ALL, LC_CTYPE and LANG, else from "C".
 */
#include <cstdlib>

#include "table/language_driver.h"

namespace ionlog::table {

UserLocale CurrentUserLocale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return UserLocaleFromName(value);
  }
  return UserLocaleFromName("C");
}

}  // namespace ionlog::table
