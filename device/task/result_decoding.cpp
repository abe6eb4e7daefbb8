/*
 * Decodes the meter's 31-byte result replies and notebook records into a ResultRow of display
 * strings. Multi-byte fields are little-endian: U16 and F32 read them, and the unit and ion codes
 * go through the name tables. A NaN value or temperature leaves that field empty. A poll takes its
 * date and time from the caller's now, while a notebook record uses its own bytes 19..24, which
 * NotebookDateTime checks against the calendar, so an impossible stamp leaves time and date empty.
 */
#include "device/task/result_decoding.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "device/task/format_value.h"
#include "device/task/names.h"

namespace ionlog::device {
namespace {

std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
  // Low byte first: bytes 0x34, 0x12 give 0x1234.
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

float F32(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t bits =
      static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
      (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  // The four bytes are reinterpreted bit for bit as a float, so a reply can carry NaN, which
  // DecodeResult shows as no value.
  return std::bit_cast<float>(bits);
}

std::string TwoDigits(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 2100 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

DateTime LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string FormatTime(const DateTime& t, const LocaleFormat& locale) {
  return TwoDigits(t.hour) + locale.timeSeparator + TwoDigits(t.minute) + locale.timeSeparator +
         TwoDigits(t.second);
}

std::string FormatDate(const DateTime& t) {
  return TwoDigits(t.day) + "." + TwoDigits(t.month) + "." + TwoDigits(t.year % 100);
}

std::optional<DateTime> NotebookDateTime(std::span<const std::uint8_t> record) {
  // The year byte is an offset from 2000 (25 gives 2025), and the bytes run from year at 24 down
  // to day at 22, then hour, minute and second at 19..21.
  const DateTime t{2000 + record[24], record[23], record[22], record[19], record[20], record[21]};
  if (t.month < 1 || t.month > 12) return std::nullopt;
  // The month is checked first because DaysInMonth indexes its table by month - 1.
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

ResultRow DecodeResult(std::span<const std::uint8_t> reply, int notebookEntry, const DateTime& now,
                       const LocaleFormat& locale) {
  if (reply.size() < kResultReplySize) throw std::invalid_argument("short result reply");
  ResultRow row;
  const bool notebook = notebookEntry > 0;
  if (notebook) row.nnote = U16(reply, 5);
  row.ndev = U16(reply, 3);
  row.mode = reply[7];
  row.chan = reply[9];
  row.unit = UnitName(reply[10]);
  row.ion = IonName(reply[8]);
  const float value = F32(reply, 11);
  if (!std::isnan(value)) row.value = FormatValue(reply[10], value, locale);
  const float temperature = F32(reply, 15);
  if (!std::isnan(temperature)) row.temperature = FormatTemperature(temperature, locale);
  // A poll always gets a date and time; a notebook record gets none when its stamp is invalid.
  const std::optional<DateTime> when = notebook ? NotebookDateTime(reply) : now;
  if (when) {
    row.time = FormatTime(*when, locale);
    row.date = FormatDate(*when);
  }
  if (notebook) {
    char buf[32];
    // Entry 7 gives "007"; entries of four digits keep all of them.
    std::snprintf(buf, sizeof buf, "%.3d", notebookEntry);
    row.note = std::string("Блокнот ") + buf;
  } else {
    row.note = "  ";
  }
  return row;
}

}  // namespace ionlog::device
