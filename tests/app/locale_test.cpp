/*
 * Checks that LocaleFormatOf takes its decimal and time separators from the given QLocale. The
 * three cases are comma and colon, point and colon, and comma with a point as the time separator.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "app/ion_application.h"

namespace ionlog::test {
namespace {

struct LocaleCase {
  QLocale::Language language;
  QLocale::Territory territory;
  std::string decimal;
  std::string time;
};

class LocaleFormatTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFormatTest, TakesTheSeparatorsOfTheUsersLocale) {
  const device::LocaleFormat format =
      app::LocaleFormatOf(QLocale(GetParam().language, GetParam().territory));
  EXPECT_EQ(format.decimalSeparator, GetParam().decimal);
  EXPECT_EQ(format.timeSeparator, GetParam().time);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleFormatTest,
    ::testing::Values(LocaleCase{QLocale::Russian, QLocale::Russia, ",", ":"},
                      LocaleCase{QLocale::English, QLocale::UnitedStates, ".", ":"},
                      LocaleCase{QLocale::Finnish, QLocale::Finland, ",", "."}));

}  // namespace
}  // namespace ionlog::test
