#include "broker/payload.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace ionlog::broker {
namespace {

// The calendar fields of tm as if they were UTC, in seconds since 1970: the local wall-clock
// time less this instant's time_t is the offset in force (without a tm_gmtoff, which Windows
// lacks).
long long WallClockSeconds(const std::tm& tm) {
  using namespace std::chrono;
  const sys_days date = year(tm.tm_year + 1900) / month(static_cast<unsigned>(tm.tm_mon + 1)) /
                       day(static_cast<unsigned>(tm.tm_mday));
  return date.time_since_epoch().count() * 86400LL + tm.tm_hour * 3600LL + tm.tm_min * 60LL +
         tm.tm_sec;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) {
  text = TrimRight(text);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Two digits at text[at]; -1 when they are not.
int TwoDigits(std::string_view text, std::size_t at) {
  if (at + 2 > text.size() || !IsDigit(text[at]) || !IsDigit(text[at + 1])) return -1;
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

}  // namespace

StoredRow CurrentRow(table::MeasurementTable& table) {
  StoredRow row;
  row.n = table.FieldByName("N").AsInteger();
  row.device = table.FieldByName("NDEV").AsInteger();
  row.mode = table.FieldByName("MODE").AsInteger();
  row.channel = table.FieldByName("CHAN").AsInteger();
  row.unit = table.FieldByName("UNIT").AsText();
  row.ion = table.FieldByName("ION").AsText();
  row.value = table.FieldByName("VALUE").AsText();
  row.temperature = table.FieldByName("T").AsText();
  row.time = table.FieldByName("TIME").AsText();
  row.date = table.FieldByName("DATE").AsText();
  row.note = table.FieldByName("NOTE").AsText();
  row.nnote = table.FieldByName("NNOTE").AsText();
  return row;
}

std::optional<std::string> JsonNumber(std::string_view text, std::string_view decimalSeparator) {
  text = Trim(text);
  std::string out;
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  // JSON allows no leading zeros: "007" is 7.
  std::size_t first = 0;
  while (first + 1 < digits && text[first] == '0') ++first;
  out.append(text.substr(first, digits - first));
  text.remove_prefix(digits);
  if (text.empty()) return out;
  if (!decimalSeparator.empty() && text.starts_with(decimalSeparator)) {
    text.remove_prefix(decimalSeparator.size());
  } else if (text.front() == '.' || text.front() == ',') {
    text.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
  }
  out += '.';
  out.append(text);
  return out;
}

std::optional<std::string> IsoLocalTime(std::string_view date, std::string_view time) {
  date = Trim(date);
  time = Trim(time);
  // dd.mm.yy and hh:nn:ss, the time separator being whatever the locale had.
  if (date.size() != 8 || date[2] != '.' || date[5] != '.' || time.size() != 8 ||
      IsDigit(time[2]) || IsDigit(time[5])) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_mday = TwoDigits(date, 0);
  tm.tm_mon = TwoDigits(date, 3) - 1;
  const int yy = TwoDigits(date, 6);
  tm.tm_hour = TwoDigits(time, 0);
  tm.tm_min = TwoDigits(time, 3);
  tm.tm_sec = TwoDigits(time, 6);
  if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_mon < 0 || tm.tm_mon > 11 || yy < 0 ||
      tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 ||
      tm.tm_sec > 59) {
    return std::nullopt;
  }
  tm.tm_year = 2000 + yy - 1900;
  tm.tm_isdst = -1;
  std::tm normalized = tm;
  const std::time_t when = std::mktime(&normalized);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  const long offsetMinutes =
      static_cast<long>((WallClockSeconds(normalized) - static_cast<long long>(when)) / 60);
  const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[40];
  // The wall-clock time as stored, with the offset in force at that moment.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", 2000 + yy,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
  return std::string(text);
}

std::string BuildPayload(const StoredRow& row, std::string_view tableName,
                         std::string_view decimalSeparator) {
  std::string out = "{\"n\":" + std::to_string(row.n);
  out += ",\"device\":" + std::to_string(row.device);
  out += ",\"mode\":" + std::to_string(row.mode);
  out += ",\"channel\":" + std::to_string(row.channel);
  out += ",\"unit\":";
  AppendString(out, TrimRight(row.unit));
  out += ",\"ion\":";
  AppendString(out, TrimRight(row.ion));
  out += ",\"value\":";
  out += JsonNumber(row.value, decimalSeparator).value_or("null");
  out += ",\"value_text\":";
  AppendString(out, TrimRight(row.value));
  out += ",\"temperature\":";
  out += JsonNumber(row.temperature, decimalSeparator).value_or("null");
  out += ",\"time\":";
  if (auto iso = IsoLocalTime(row.date, row.time)) {
    AppendString(out, *iso);
  } else {
    out += "null";
  }
  out += ",\"notebook_entry\":";
  const std::string_view nnote = Trim(row.nnote);
  bool entryIsNumber = !nnote.empty();
  for (const char c : nnote) entryIsNumber = entryIsNumber && IsDigit(c);
  if (entryIsNumber) {
    out += std::to_string(std::stol(std::string(nnote)));
  } else {
    out += "null";
  }
  out += ",\"note\":";
  AppendString(out, TrimRight(row.note));
  out += ",\"table\":";
  AppendString(out, tableName);
  out += '}';
  return out;
}

}  // namespace ionlog::broker
