/*
 * Checks how a locale name becomes a table's language driver: the name is parsed into a Windows
 * ANSI code page and locale id, and that pair picks a driver from the driver table, whose name and
 * id each map back to a code page. The parameterised cases run the whole chain, the plain tests
 * probe each lookup on its own, and on POSIX systems one test reads the locale from environment
 * variables.
 */
#include "table/language_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace ionlog::table {
namespace {

// One row of the chain: the expected code page and locale id for a locale name, and the level-7
// driver name that follows from them; an empty name means no driver.
struct LocaleCase {
  const char* locale;
  int codePage;
  std::uint16_t localeId;
  const char* driverName;
};

class DriverForLocale : public ::testing::TestWithParam<LocaleCase> {};

// Checks the parsed locale before the driver name, so a failure shows which of the two steps went
// wrong.
TEST_P(DriverForLocale, FollowsTheWindowsCodePageAndLocale) {
  const auto& c = GetParam();
  const UserLocale locale = UserLocaleFromName(c.locale);
  EXPECT_EQ(locale.ansiCodePage, c.codePage);
  EXPECT_EQ(locale.localeId, c.localeId);
  EXPECT_EQ(LanguageDriverName(locale), c.driverName);
}

// The cases show that the encoding suffix and an "@" modifier change nothing, that ru_UA still
// gives 0x0419, and that "C", "POSIX", "C.UTF-8" and the empty name all give 1252 with 0x0409.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverForLocale,
    ::testing::Values(LocaleCase{"ru_RU.UTF-8", 1251, 0x0419, "DB1251RU0"},
                      LocaleCase{"ru_UA.KOI8-U", 1251, 0x0419, "DB1251RU0"},
                      LocaleCase{"C", 1252, 0x0409, "DBWINUS0"},
                      LocaleCase{"POSIX", 1252, 0x0409, "DBWINUS0"},
                      LocaleCase{"C.UTF-8", 1252, 0x0409, "DBWINUS0"},
                      LocaleCase{"", 1252, 0x0409, "DBWINUS0"},
                      LocaleCase{"en_US.UTF-8", 1252, 0x0409, "DBWINUS0"},
                      LocaleCase{"en_GB.UTF-8", 1252, 0x0809, "DBWINWE0"},
                      LocaleCase{"de_DE.UTF-8@euro", 1252, 0x0407, "DBWINDE1"},
                      LocaleCase{"pl_PL.UTF-8", 1250, 0x0415, "DB1250PL0"},
                      // A language without any driver: the table declares none.
                      LocaleCase{"he_IL.UTF-8", 1255, 0x040D, ""}));

// With the same locale id, 1251 picks 0xC9 and 866 picks 0x26, so the choice depends on the whole
// pair and not on the locale id alone.
TEST(LanguageDriver, RussianWindowsDriverIsC9AndUsEnglishFallsBackTo37) {
  EXPECT_EQ(ChooseLanguageDriver({1251, 0x0419})->id, 0xC9);
  EXPECT_EQ(ChooseLanguageDriver({866, 0x0419})->id, 0x26);
  EXPECT_EQ(ChooseLanguageDriver({1252, 0x0409})->id, 0x37);
  EXPECT_EQ(ChooseLanguageDriver({1252, 0x0809})->id, 0x58);
}

// Because each id appears once, looking up a code page by id has only one answer; id 0 is not in
// the table and gives 0.
TEST(LanguageDriver, TableHasEachIdOnceWithItsCodePage) {
  std::set<int> ids;
  for (const auto& driver : LanguageDriverTable()) {
    EXPECT_TRUE(ids.insert(driver.id).second) << int{driver.id};
    EXPECT_EQ(CodePageOfDriverId(driver.id), driver.codePage);
  }
  EXPECT_EQ(CodePageOfDriverId(0xC9), 1251);
  EXPECT_EQ(CodePageOfDriverId(0x26), 866);
  EXPECT_EQ(CodePageOfDriverId(0), 0);
}

// A name the parser does not accept, such as the short "DB12", the empty name or "ASCII", gives 0.
TEST(LanguageDriver, CodePageFromLevel7Name) {
  EXPECT_EQ(CodePageOfDriverName("DB1251RU0"), 1251);
  EXPECT_EQ(CodePageOfDriverName("DB866RU0"), 866);
  EXPECT_EQ(CodePageOfDriverName("DBWINUS0"), 1252);
  EXPECT_EQ(CodePageOfDriverName("DBHEBREW"), 1255);
  EXPECT_EQ(CodePageOfDriverName("FOXDEWIN"), 1252);
  EXPECT_EQ(CodePageOfDriverName("FOXDE437"), 437);
  EXPECT_EQ(CodePageOfDriverName("DB12"), 0);
  EXPECT_EQ(CodePageOfDriverName(""), 0);
  EXPECT_EQ(CodePageOfDriverName("ASCII"), 0);
}

#ifndef _WIN32  // the locale comes from the environment on POSIX systems
// An LC_ALL that is set but empty is skipped, so LC_CTYPE decides the second result; both
// variables are removed afterwards.
TEST(LanguageDriver, CurrentLocaleReadsLcAllFirst) {
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  EXPECT_EQ(CurrentUserLocale().localeId, 0x0419);
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_CTYPE", "en_GB.UTF-8", 1);
  EXPECT_EQ(CurrentUserLocale().localeId, 0x0809);
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_CTYPE");
}
#endif

}  // namespace
}  // namespace ionlog::table
