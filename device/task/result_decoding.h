#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/task/locale_format.h"

namespace ionlog::device {

// A local calendar date and time, as the PC's clock or a notebook record gives it.
struct DateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The PC's current local date and time.
DateTime LocalNow();

// "hh:nn:ss" with the locale's time separator, and "dd.mm.yy" with full stops.
std::string FormatTime(const DateTime& t, const LocaleFormat& locale);
std::string FormatDate(const DateTime& t);

// The date and time stored in a notebook record (bytes 19..24), or none when they do not form
// a valid calendar date and time.
std::optional<DateTime> NotebookDateTime(std::span<const std::uint8_t> record);

// The fields of one measurement row decoded from a 31-byte result reply or notebook record,
// except the row number N, which depends on the table. Fields left empty by the decoding rules
// (a NaN value or temperature, an invalid notebook date, NNOTE of a poll) are std::nullopt.
struct ResultRow {
  std::optional<int> nnote;
  int ndev = 0;
  int mode = 0;
  int chan = 0;
  std::string unit;
  std::string ion;
  std::optional<std::string> value;
  std::optional<std::string> temperature;
  std::optional<std::string> time;
  std::optional<std::string> date;
  std::string note;
};

inline constexpr std::size_t kResultReplySize = 31;

// notebookEntry is 0 for a poll (date and time from now, NOTE "  ") and the download's entry
// counter k for a notebook record (date and time from the record, NOTE "Блокнот " + "%.3d").
// reply must hold kResultReplySize bytes.
ResultRow DecodeResult(std::span<const std::uint8_t> reply, int notebookEntry, const DateTime& now,
                       const LocaleFormat& locale);

}  // namespace ionlog::device
