/*
 * Checks FormatValue and FormatTemperature against fixed expected strings. A unit code selects the
 * rule: one or no decimal, two decimals with an upper limit, or scientific form with a three-digit
 * exponent. A LocaleFormat supplies the decimal separator, and values out of range become dashes
 * or a single space. Most tests pass a locale explicitly; one swaps the process-wide setting and
 * restores it so later tests see the original.
 */
#include "device/task/format_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ionlog::device {
namespace {

// The unit is an int so case lists read plainly; the test narrows it to a byte, so 200 stays 200
// and falls through to the scientific rule.
struct ValueCase {
  int unit;
  float value;
  const char* expected;
};

// Both locales share the time separator, so only the decimal separator varies in these tests.
const LocaleFormat kPoint{".", ":"};
const LocaleFormat kComma{",", ":"};

class FormatValueTest : public testing::TestWithParam<ValueCase> {};

TEST_P(FormatValueTest, FormatsByUnitRule) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(FormatValue(static_cast<std::uint8_t>(c.unit), c.value, kPoint), c.expected);
}

// The rule is picked from the value before rounding: 999.96 is below 1000, so it keeps one decimal
// and prints 1000.0, while 1000.0 itself drops the decimal. 99.995f widens to a double slightly
// above 99.99, so it already gets dashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatValueTest,
    testing::Values(
        // millivolts: one decimal below 1000, none from 1000 on; widths are minimums
        ValueCase{2, -45.3f, "-45.3 "}, ValueCase{3, 1.0f, "  1.0 "},
        ValueCase{14, 1234.0f, "1234 "}, ValueCase{2, 999.96f, "1000.0 "},
        ValueCase{2, 1000.0f, "1000 "}, ValueCase{2, -1000.0f, "-1000 "},
        ValueCase{2, 123456.0f, "123456 "},
        // pH-like: two decimals up to 99.99 in double precision
        ValueCase{1, 7.0f, "7.00 "}, ValueCase{4, 0.5f, "0.50 "}, ValueCase{9, 99.99f, "99.99 "},
        ValueCase{1, 99.995f, "  -- "}, ValueCase{1, 123.4f, "  -- "},
        ValueCase{1, -99.99f, "-99.99 "},
        // degrees
        ValueCase{15, 25.5f, " 25.50 "}, ValueCase{15, -5.0f, " -5.00 "},
        ValueCase{15, 999.99f, "999.99 "}, ValueCase{15, 1000.0f, "  -- "},
        ValueCase{16, 3.0f, "3.00 "}, ValueCase{16, -1000.0f, "  -- "},
        // concentrations and unknown codes: %.3E with a three-digit signed exponent
        ValueCase{7, 0.000123f, "1.23E-004"}, ValueCase{0, 0.0f, "0.00E+000"},
        ValueCase{5, 1234.0f, "1.23E+003"}, ValueCase{12, -2.5e-12f, "-2.50E-012"},
        ValueCase{13, 3.0e38f, "3.00E+038"}, ValueCase{200, 1.0f, "1.00E+000"},
        ValueCase{17, 5.0f, "5.00E+000"}));

TEST(FormatValueLocaleTest, UsesTheLocaleDecimalSeparatorEverywhere) {
  EXPECT_EQ(FormatValue(2, -45.3f, kComma), "-45,3 ");
  EXPECT_EQ(FormatValue(1, 7.0f, kComma), "7,00 ");
  EXPECT_EQ(FormatValue(7, 0.000123f, kComma), "1,23E-004");
  EXPECT_EQ(FormatTemperature(23.5f, kComma), "23,50 \u00B0C");
  // The width counts characters before the separator is put in, even a multi-byte one.
  EXPECT_EQ(FormatValue(3, 1.0f, LocaleFormat{"\u066B", ":"}), "  1\u066B0 ");
}

// Restoring the saved format keeps the comma from leaking into tests that rely on the default; a
// failing EXPECT does not return early, so the restore still runs.
TEST(FormatValueLocaleTest, ProcessWideSettingIsUsedByDefault) {
  const LocaleFormat saved = CurrentLocaleFormat();
  SetLocaleFormat(kComma);
  EXPECT_EQ(FormatValue(15, 25.5f), " 25,50 ");
  EXPECT_EQ(FormatTemperature(-3.0f), "-3,00 \u00B0C");
  SetLocaleFormat(saved);
}

TEST(FormatTemperatureTest, LimitsAndInfinity) {
  EXPECT_EQ(FormatTemperature(23.5f, kPoint), "23.50 \u00B0C");
  EXPECT_EQ(FormatTemperature(999.99f, kPoint), "999.99 \u00B0C");
  EXPECT_EQ(FormatTemperature(-999.99f, kPoint), "-999.99 \u00B0C");
  // Beyond the range FormatTemperature returns one space with no unit, and infinity takes the same
  // path.
  EXPECT_EQ(FormatTemperature(1500.0f, kPoint), " ");
  EXPECT_EQ(FormatTemperature(std::numeric_limits<float>::infinity(), kPoint), " ");
}

// The fixed form spells infinity in lower case and the scientific form in upper case with no
// trailing space, while the two-decimal rule treats it as out of range.
TEST(FormatValueTest, InfinityStaysReadable) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(FormatValue(2, inf, kPoint), " inf ");
  EXPECT_EQ(FormatValue(7, -inf, kPoint), "-INF");
  EXPECT_EQ(FormatValue(1, inf, kPoint), "  -- ");
}

}  // namespace
}  // namespace ionlog::device
