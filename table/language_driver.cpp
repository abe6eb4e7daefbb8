/*
 * Maps a user's locale to a dBase language-driver ID and name, and a driver ID or name back to its
 * code page. UserLocaleFromName turns a POSIX locale name into a code page and locale identifier
 * through kLocales. ChooseLanguageDriver and LanguageDriverName pick a driver for that locale from
 * kDrivers through Pick. CodePageOfDriverName and CodePageOfDriverId read a stored driver name or
 * ID the other way. Both tables are constant, so none of these functions keeps state or depends on
 * call order.
 */
#include "table/language_driver.h"

#include <cctype>
#include <cstdlib>

namespace ionlog::table {
namespace {

// The published dBase language-driver IDs (code page marks) with the locale each serves.
// Drivers not tied to one language have locale 0 and are never chosen for a new table.
constexpr LanguageDriverId kDrivers[] = {
    {0x01, 437, 0x0409, "US0"},   {0x02, 850, 0x0409, "US0"},   {0x03, 1252, 0x0000, "WE0"},
    {0x04, 10000, 0x0000, "MAC"}, {0x08, 865, 0x0406, "DA0"},   {0x09, 437, 0x0413, "NL0"},
    {0x0A, 850, 0x0413, "NL1"},   {0x0B, 437, 0x040B, "FI0"},   {0x0D, 437, 0x040C, "FR0"},
    {0x0E, 850, 0x040C, "FR1"},   {0x0F, 437, 0x0407, "DE0"},   {0x10, 850, 0x0407, "DE1"},
    {0x11, 437, 0x0410, "IT0"},   {0x12, 850, 0x0410, "IT1"},   {0x13, 932, 0x0411, "JP0"},
    {0x14, 850, 0x0C0A, "ES1"},   {0x15, 437, 0x041D, "SV0"},   {0x16, 850, 0x041D, "SV1"},
    {0x17, 865, 0x0414, "NO0"},   {0x18, 437, 0x0C0A, "ES0"},   {0x19, 437, 0x0809, "UK0"},
    {0x1A, 850, 0x0809, "UK1"},   {0x1B, 437, 0x0409, "US0"},   {0x1C, 863, 0x0C0C, "CF0"},
    {0x1D, 850, 0x040C, "FR2"},   {0x1F, 852, 0x0405, "CZ0"},   {0x22, 852, 0x040E, "HU0"},
    {0x23, 852, 0x0415, "PL0"},   {0x24, 860, 0x0816, "PT0"},   {0x25, 850, 0x0816, "PT1"},
    {0x26, 866, 0x0419, "RU0"},   {0x37, 850, 0x0409, "US0"},   {0x40, 852, 0x0418, "RO0"},
    {0x4D, 936, 0x0804, "CN0"},   {0x4E, 949, 0x0412, "KO0"},   {0x4F, 950, 0x0404, "TW0"},
    {0x50, 874, 0x041E, "TH0"},   {0x57, 1252, 0x0000, "WE0"},  {0x58, 1252, 0x0809, "WE0"},
    {0x59, 1252, 0x0C0A, "ES0"},  {0x64, 852, 0x0000, "EE0"},   {0x65, 866, 0x0419, "RU1"},
    {0x66, 865, 0x0000, "ND0"},   {0x67, 861, 0x040F, "IS0"},   {0x68, 895, 0x0405, "CZ1"},
    {0x69, 620, 0x0415, "PL1"},   {0x6A, 737, 0x0408, "GR0"},   {0x6B, 857, 0x041F, "TR0"},
    {0x6C, 863, 0x0C0C, "CF1"},   {0x78, 950, 0x0404, "TW1"},   {0x79, 949, 0x0412, "KO1"},
    {0x7A, 936, 0x0804, "CN1"},   {0x7B, 932, 0x0411, "JP1"},   {0x7C, 874, 0x041E, "TH1"},
    {0x86, 737, 0x0408, "GR1"},   {0x87, 852, 0x0424, "SL0"},   {0x88, 857, 0x041F, "TR1"},
    {0x96, 10007, 0x0000, "MAC"}, {0x97, 10029, 0x0000, "MAC"}, {0x98, 10006, 0x0000, "MAC"},
    {0xC8, 1250, 0x0405, "CZ0"},  {0xC9, 1251, 0x0419, "RU0"},  {0xCA, 1254, 0x041F, "TR0"},
    {0xCB, 1253, 0x0408, "GR0"},  {0xCC, 1257, 0x0427, "LT0"},
};

// POSIX locale names with the locale identifier and ANSI code page Windows gives them.
struct LocaleEntry {
  std::string_view name;  // "ll_TT", or "ll" for the language's default
  UserLocale locale;
};

// Searched twice by UserLocaleFromName: first for the whole "ll_TT" part, then for the bare
// language, so a territory missing here still gets its language's entry.
constexpr LocaleEntry kLocales[] = {
    {"en_US", {1252, 0x0409}}, {"en_GB", {1252, 0x0809}}, {"en_AU", {1252, 0x0C09}},
    {"en_CA", {1252, 0x1009}}, {"en", {1252, 0x0409}},    {"ru", {1251, 0x0419}},
    {"uk", {1251, 0x0422}},    {"be", {1251, 0x0423}},    {"bg", {1251, 0x0402}},
    {"kk", {1251, 0x043F}},    {"mk", {1251, 0x042F}},    {"de_AT", {1252, 0x0C07}},
    {"de_CH", {1252, 0x0807}}, {"de", {1252, 0x0407}},    {"fr_CA", {1252, 0x0C0C}},
    {"fr_BE", {1252, 0x080C}}, {"fr_CH", {1252, 0x100C}}, {"fr", {1252, 0x040C}},
    {"it", {1252, 0x0410}},    {"es_MX", {1252, 0x080A}}, {"es", {1252, 0x0C0A}},
    {"pt_BR", {1252, 0x0416}}, {"pt", {1252, 0x0816}},    {"nl_BE", {1252, 0x0813}},
    {"nl", {1252, 0x0413}},    {"da", {1252, 0x0406}},    {"sv", {1252, 0x041D}},
    {"nb", {1252, 0x0414}},    {"no", {1252, 0x0414}},    {"nn", {1252, 0x0814}},
    {"fi", {1252, 0x040B}},    {"is", {1252, 0x040F}},    {"pl", {1250, 0x0415}},
    {"cs", {1250, 0x0405}},    {"sk", {1250, 0x041B}},    {"hu", {1250, 0x040E}},
    {"sl", {1250, 0x0424}},    {"hr", {1250, 0x041A}},    {"ro", {1250, 0x0418}},
    {"el", {1253, 0x0408}},    {"tr", {1254, 0x041F}},    {"he", {1255, 0x040D}},
    {"ar", {1256, 0x0401}},    {"lt", {1257, 0x0427}},    {"lv", {1257, 0x0426}},
    {"et", {1257, 0x0425}},    {"ja", {932, 0x0411}},     {"zh_TW", {950, 0x0404}},
    {"zh", {936, 0x0804}},
};

constexpr UserLocale kUsEnglish{1252, 0x0409};

// Highest ID up to 93 among those that match, else the highest above 93.
std::optional<LanguageDriverId> Pick(const UserLocale& locale, bool sameCodePage) {
  // One candidate per ID range. low wins whenever any matching ID up to 93 exists, however high
  // the others are.
  std::optional<LanguageDriverId> low;
  std::optional<LanguageDriverId> high;
  for (const auto& driver : kDrivers) {
    if (driver.locale != locale.localeId) continue;
    if (sameCodePage && driver.codePage != locale.ansiCodePage) continue;
    // Example for {1252, 0x0409}: no 0x0409 driver has code page 1252, so the second call ignores
    // the code page. IDs 0x01, 0x02, 0x1B and 0x37 all go to low, and 0x37 wins.
    auto& slot = driver.id <= 93 ? low : high;
    if (!slot || driver.id > slot->id) slot = driver;
  }
  // Both empty when no driver carries the locale, for example 0x040D from "he"; the callers then
  // return nullopt or an empty name.
  return low ? low : high;
}

bool IsDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Three digits at from, or four when a fourth follows; 0 when there are not three.
int DigitsAt(std::string_view name, std::size_t from) {
  // The length check comes first so that name[from + 2] is never read past the end; "DB12" gives
  // 0.
  if (name.size() < from + 3 || !IsDigit(name[from]) || !IsDigit(name[from + 1]) ||
      !IsDigit(name[from + 2])) {
    return 0;
  }
  // At most four digits are read, so "DB1251RU0" gives 1251 and "DB866RU0" stops at 'R' and gives
  // 866.
  const std::size_t count = name.size() > from + 3 && IsDigit(name[from + 3]) ? 4 : 3;
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (name[i] - '0');
  return value;
}

}  // namespace

std::span<const LanguageDriverId> LanguageDriverTable() {
  return kDrivers;
}

UserLocale UserLocaleFromName(std::string_view posixLocale) {
  // find_first_of returns npos when there is no '.' or '@', and substr then keeps the whole name.
  // "de_LU@euro" gives base "de_LU" and language "de". That base has no exact entry, so the
  // language pass returns {1252, 0x0407}. An empty name matches nothing and falls through to
  // kUsEnglish.
  const std::string_view base = posixLocale.substr(0, posixLocale.find_first_of(".@"));
  const std::string_view language = base.substr(0, base.find('_'));
  for (const auto& entry : kLocales) {
    if (entry.name == base) return entry.locale;
  }
  for (const auto& entry : kLocales) {
    if (entry.name == language) return entry.locale;
  }
  return kUsEnglish;  // C, POSIX and locales without an ANSI code page
}

std::optional<LanguageDriverId> ChooseLanguageDriver(const UserLocale& locale) {
  // A driver with the user's own ANSI code page is preferred. For {1251, 0x0419} that is 0xC9
  // rather than 0x26 or 0x65, which use code page 866. Only without such a driver does any code
  // page do.
  if (auto driver = Pick(locale, true)) return driver;
  return Pick(locale, false);
}

std::string LanguageDriverName(const UserLocale& locale) {
  const auto driver = ChooseLanguageDriver(locale);
  if (!driver) return {};
  const std::string codePage =
      locale.ansiCodePage == 1252 ? "WIN" : std::to_string(locale.ansiCodePage);
  return "DB" + codePage + std::string(driver->suffix);
}

int CodePageOfDriverName(std::string_view name) {
  // These two prefixes are tested before the plain "DB" case, which would read no digits after
  // them and return 0.
  if (name.starts_with("DBWIN")) return 1252;
  if (name.starts_with("DBHEBREW")) return 1255;
  if (name.starts_with("DB")) return DigitsAt(name, 2);
  // The size check keeps substr(5) in range. The code page is read from the sixth character on,
  // either "WIN" or three or four digits.
  if (name.starts_with("FOX") && name.size() >= 5) {
    if (name.substr(5).starts_with("WIN")) return 1252;
    return DigitsAt(name, 5);
  }
  return 0;
}

int CodePageOfDriverId(std::uint8_t id) {
  for (const auto& driver : kDrivers) {
    // The first entry with this ID in table order. An ID the table lacks gives 0, the same as an
    // unreadable name.
    if (driver.id == id) return driver.codePage;
  }
  return 0;
}

}  // namespace ionlog::table
