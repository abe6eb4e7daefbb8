/*
 * Builds raw 31-byte result replies and checks how DecodeResult turns them into a row of display
 * strings. The second argument picks the source of time and date: zero takes the passed clock
 * value and a blank note, and any other number takes the record's own fields and a numbered note.
 * Value and temperature go through the locale-aware formatters and names through the unit and ion
 * tables. An impossible record date leaves time and date unset while the other fields are still
 * filled.
 */
#include "device/task/result_decoding.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace ionlog::device {
namespace {

const LocaleFormat kLocale{",", ":"};
const DateTime kNow{2024, 3, 7, 9, 5, 3};

// A 31-byte result reply; only the decoded bytes matter here (framing is checked elsewhere).
std::array<std::uint8_t, 31> Reply(int unit, float value, float temperature, int ion = 18) {
  // Bytes 3..4 and 5..6 are little-endian: 0x3039 is 12345 and 0x012A is 298. The two floats are
  // copied in host byte order.
  std::array<std::uint8_t, 31> r{};
  r[0] = 0x40;
  r[3] = 0x39;  // device 12345
  r[4] = 0x30;
  r[5] = 0x2A;  // notebook entry 298
  r[6] = 0x01;
  r[7] = 4;  // mode
  r[8] = static_cast<std::uint8_t>(ion);
  r[9] = 2;  // channel
  r[10] = static_cast<std::uint8_t>(unit);
  std::memcpy(&r[11], &value, 4);
  std::memcpy(&r[15], &temperature, 4);
  // Time comes as hour, minute, second, then the date as day, month and two-digit year.
  r[19] = 13;  // 13:45:59 on 29.02.24
  r[20] = 45;
  r[21] = 59;
  r[22] = 29;
  r[23] = 2;
  r[24] = 24;
  return r;
}

TEST(DecodeResultTest, PollTakesThePcClockAndBlankNote) {
  const auto row = DecodeResult(Reply(2, -45.3f, 23.5f), 0, kNow, kLocale);
  // With 0 the notebook number stays unset even though bytes 5..6 hold 298.
  EXPECT_FALSE(row.nnote.has_value());
  EXPECT_EQ(row.ndev, 12345);
  EXPECT_EQ(row.mode, 4);
  EXPECT_EQ(row.chan, 2);
  EXPECT_EQ(row.unit, "мВ");
  EXPECT_EQ(row.ion, "K\u207A");
  EXPECT_EQ(row.value, "-45,3 ");
  EXPECT_EQ(row.temperature, "23,50 \u00B0C");
  EXPECT_EQ(row.time, "09:05:03");
  EXPECT_EQ(row.date, "07.03.24");
  EXPECT_EQ(row.note, "  ");
}

TEST(DecodeResultTest, NotebookRecordTakesItsOwnDateNumberAndNote) {
  const auto row = DecodeResult(Reply(1, 7.0f, 20.0f), 1, kNow, kLocale);
  // The note number is zero-padded to three digits: 1 gives 001, while 512 is unchanged.
  EXPECT_EQ(row.nnote, 298);
  EXPECT_EQ(row.time, "13:45:59");
  EXPECT_EQ(row.date, "29.02.24");
  EXPECT_EQ(row.note, "Блокнот 001");
  EXPECT_EQ(DecodeResult(Reply(1, 7.0f, 20.0f), 512, kNow, kLocale).note, "Блокнот 512");
}

TEST(DecodeResultTest, NanAndOutOfRangeLeaveFieldsAsSpecified) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto row = DecodeResult(Reply(2, nan, nan), 0, kNow, kLocale);
  // NaN leaves the optional value and temperature empty, unlike 1500 degrees, which still gives a
  // one-space string.
  EXPECT_FALSE(row.value.has_value());
  EXPECT_FALSE(row.temperature.has_value());
  row = DecodeResult(Reply(2, 1.0f, 1500.0f), 0, kNow, kLocale);
  EXPECT_EQ(row.temperature, " ");
  // unit and ion beyond the tables: empty names, the value in scientific form
  row = DecodeResult(Reply(40, 0.5f, 20.0f, 99), 0, kNow, kLocale);
  EXPECT_EQ(row.unit, "");
  EXPECT_EQ(row.ion, "");
  EXPECT_EQ(row.value, "5,00E-001");
}

TEST(DecodeResultTest, UsesTheLocaleTimeSeparator) {
  EXPECT_EQ(FormatTime(kNow, LocaleFormat{".", "."}), "09.05.03");
  // The date keeps dots whatever the locale and prints only the last two year digits, so 2105
  // gives 05.
  EXPECT_EQ(FormatDate(DateTime{2105, 12, 31, 0, 0, 0}), "31.12.05");
}

struct DateCase {
  int hour, minute, second, day, month, year;
  bool valid;
};

class NotebookDateTest : public testing::TestWithParam<DateCase> {};

// Year byte 0 accepts 29 February while 23 rejects it, so year 0 counts as a leap year; hour 24,
// minute 60 and second 60 are all refused.
TEST_P(NotebookDateTest, InvalidCalendarDateLeavesTimeAndDateEmpty) {
  const DateCase& c = GetParam();
  auto r = Reply(2, 1.0f, 20.0f);
  r[19] = static_cast<std::uint8_t>(c.hour);
  r[20] = static_cast<std::uint8_t>(c.minute);
  r[21] = static_cast<std::uint8_t>(c.second);
  r[22] = static_cast<std::uint8_t>(c.day);
  r[23] = static_cast<std::uint8_t>(c.month);
  r[24] = static_cast<std::uint8_t>(c.year);
  const auto row = DecodeResult(r, 3, kNow, kLocale);
  EXPECT_EQ(row.time.has_value(), c.valid);
  EXPECT_EQ(row.date.has_value(), c.valid);
  EXPECT_EQ(row.value, "  1,0 ");  // the other fields are written all the same
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotebookDateTest,
    testing::Values(DateCase{12, 0, 0, 15, 13, 24, false}, DateCase{12, 0, 0, 15, 0, 24, false},
                    DateCase{12, 0, 0, 0, 5, 24, false}, DateCase{12, 0, 0, 29, 2, 23, false},
                    DateCase{12, 0, 0, 29, 2, 0, true}, DateCase{12, 0, 0, 31, 4, 24, false},
                    DateCase{24, 0, 0, 1, 1, 24, false}, DateCase{23, 60, 0, 1, 1, 24, false},
                    DateCase{23, 59, 60, 1, 1, 24, false}, DateCase{23, 59, 59, 31, 12, 99, true}));

}  // namespace
}  // namespace ionlog::device
