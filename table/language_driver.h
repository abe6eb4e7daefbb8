#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ionlog::table {

// A dBase language driver: the ID stored in level-3/4 headers, the code page it declares, the
// locale (Windows locale identifier, language and sublanguage) it was made for, and the
// region suffix of its level-7 name.
struct LanguageDriverId {
  std::uint8_t id = 0;
  int codePage = 0;
  std::uint16_t locale = 0;
  std::string_view suffix;
};

// The ANSI code page and locale identifier a Windows system would have for a user locale.
struct UserLocale {
  int ansiCodePage = 1252;
  std::uint16_t localeId = 0x0409;
};

std::span<const LanguageDriverId> LanguageDriverTable();

// "ru_RU.UTF-8" -> {1251, 0x0419}; "C", "POSIX", empty or unknown -> US English {1252, 0x0409}.
UserLocale UserLocaleFromName(std::string_view posixLocale);
// The locale of this process's user: LC_ALL, else LC_CTYPE, else LANG.
UserLocale CurrentUserLocale();

// The driver a new level-7 table declares for that locale; nullopt when none fits.
std::optional<LanguageDriverId> ChooseLanguageDriver(const UserLocale& locale);
// Its level-7 name ("DB1251RU0", "DBWINUS0"); empty when no driver fits.
std::string LanguageDriverName(const UserLocale& locale);

// Code page a level-7 driver name declares; 0 for none.
int CodePageOfDriverName(std::string_view name);
// Code page a level-3/4 driver ID declares; 0 for none or unknown.
int CodePageOfDriverId(std::uint8_t id);

}  // namespace ionlog::table
