#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/resend_planner.h"

namespace ionlog::collector {

// N is a five-digit number field.
inline constexpr std::int64_t kMinN = 1;
inline constexpr std::int64_t kMaxN = 99999;

// A result as the database takes it: each value checked, numbers as the JSON wrote them (so
// "7.00" keeps its digits), nullopt for null or absent.
struct ResultRow {
  std::string table;
  std::int64_t n = 0;
  std::string keyValue, keyUnit, keyT, keyDate, keyTime, keyNnote;
  std::optional<std::string> serial;
  std::optional<std::int64_t> device, mode, channel;
  std::optional<std::string> unit, ion, value, valueText, temperature, time, notebookEntry, note;
};

// An alarm; the published JSON is kept beside these columns.
struct AlarmRow {
  std::optional<std::string> table;
  std::optional<std::int64_t> n, channel;
  std::optional<std::string> unit, text, time;
};

// A logger's reply to a resend request.
struct ResentReply {
  std::string table;
  std::int64_t from = 0, to = 0;
  std::vector<std::int64_t> absent;
  bool refused = false;
};

// Each takes a payload as received and gives what it holds, or nullopt with problem saying
// why it is not what a logger publishes: JSON in UTF-8 with nothing after it, no NUL in a text,
// each field of its type, texts no longer (in characters) than the table's fields they come
// from, N in 1..99,999, times real ISO 8601 dates and times with an offset.
std::optional<ResultRow> CheckResult(std::string_view payload, std::string& problem);
std::optional<AlarmRow> CheckAlarm(std::string_view payload, std::string& problem);
// The retained state: one entry per table (an array, or one object alone).
std::optional<std::vector<TableState>> CheckState(std::string_view payload, std::string& problem);
std::optional<ResentReply> CheckResent(std::string_view payload, std::string& problem);

// Whether a logger's prefix (the topic without its last level) is one the collector stores
// under: UTF-8 levels, none empty, no wildcard, no control character, at most 512 characters.
bool ValidPrefix(std::string_view prefix);

// "2026-12-17T14:00:07+03:00" (fraction of seconds and Z allowed): a real date and time.
bool IsIsoTime(std::string_view text);

// text as valid UTF-8 without NUL or other control characters (each such byte as U+FFFD), for
// naming what was received in a message about it.
std::string Printable(std::string_view text);

}  // namespace ionlog::collector
