/*
 * Turns raw fixed-width table records into TrendRows. RowDecoder finds the fields by name once;
 * Decode then slices each record with Bytes and parses integers, leading numbers and a two-digit
 * date and time. Local time becomes epoch milliseconds through mktime, cached per hour.
 * SeriesCatalog hands out dense series ids in first-seen order.
 */
#include "trend/trend_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "table/trim.h"

namespace ionlog::trend {
namespace {

using table::Trim;

std::string_view Bytes(std::string_view record, const std::optional<table::DbfField>& f) {
  // A missing field, or one reaching past the record, gives an empty view, which decodes to 0, NaN
  // or an empty string.
  if (!f || f->offset + f->length > static_cast<int>(record.size())) return {};
  return record.substr(f->offset, f->length);
}

// Two digits at text[at]; -1 when they are not digits.
int TwoDigits(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return -1;
  const char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

std::int64_t Integer(std::string_view text) {
  text = Trim(text);
  std::int64_t v = 0;
  // from_chars accepts no leading '+'. It leaves v at 0 when no digits follow, and it stops at the
  // first non-digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

}  // namespace

double LeadingNumber(std::string_view text) {
  text = Trim(text);
  // The longest run that can belong to a number; the locale's decimal comma reads as a point.
  char buffer[40];
  std::size_t n = 0;
  for (char c : text) {
    const bool part = (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' ||
                      c == 'e' || c == 'E';
    if (!part || n == sizeof buffer) break;
    buffer[n++] = c == ',' ? '.' : c;
  }
  const char* first = buffer;
  if (n > 0 && *first == '+') ++first;
  double v = kNoNumber;
  // from_chars reads the longest valid prefix: "7,62" reads 7.62 and "1.234E+003" reads 1234,
  // while "25.00 °C" stops at the blank, giving 25. An empty run or an out-of-range number gives
  // NaN.
  const auto result = std::from_chars(first, buffer + n, v);
  if (result.ec != std::errc() || !std::isfinite(v)) return kNoNumber;
  return v;
}

std::uint16_t SeriesCatalog::ValueSeries(std::string_view unit, int channel) {
  auto key = std::make_pair(std::string(unit), channel);
  if (auto it = valueIds_.find(key); it != valueIds_.end()) return it->second;
  // A new id is the catalog's current size, so ids run 0, 1, 2 in the order pairs first appear; a
  // repeated pair gets its old id.
  const auto id = static_cast<std::uint16_t>(values_.size());
  values_.push_back({key.first, channel});
  valueIds_.emplace(std::move(key), id);
  return id;
}

std::uint16_t SeriesCatalog::TemperatureSeries(int channel) {
  if (auto it = temperatureIds_.find(channel); it != temperatureIds_.end()) return it->second;
  const auto id = static_cast<std::uint16_t>(temperatures_.size());
  temperatures_.push_back(channel);
  temperatureIds_.emplace(channel, id);
  return id;
}

std::string SeriesCatalog::ValueName(const Series& s) {
  return s.unit + ", канал " + std::to_string(s.channel);
}

std::string SeriesCatalog::TemperatureName(int channel) {
  return "Температура, канал " + std::to_string(channel);
}

// Replacing the whole object resets the vectors and maps together, so ids start again at 0.
void SeriesCatalog::Clear() {
  *this = SeriesCatalog();
}

RowDecoder::RowDecoder(const std::vector<table::DbfField>& fields) {
  const auto find = [&](std::string_view name) -> std::optional<table::DbfField> {
    for (const table::DbfField& f : fields) {
      if (f.name == name) return f;
    }
    return std::nullopt;
  };
  n_ = find("N");
  chan_ = find("CHAN");
  unit_ = find("UNIT");
  value_ = find("VALUE");
  t_ = find("T");
  time_ = find("TIME");
  date_ = find("DATE");
  nnote_ = find("NNOTE");
  valid_ = value_ && time_ && date_;
}

std::int64_t RowDecoder::N(std::string_view record) const {
  return Integer(Bytes(record, n_));
}

TrendRow RowDecoder::Decode(std::string_view record) const {
  TrendRow row;
  row.n = N(record);
  row.channel = static_cast<int>(Integer(Bytes(record, chan_)));
  row.unit = std::string(Trim(Bytes(record, unit_)));
  row.valueText = std::string(Trim(Bytes(record, value_)));
  row.value = LeadingNumber(row.valueText);
  row.temperature = LeadingNumber(Bytes(record, t_));
  // A missing NNOTE field also reads blank, so then every row counts as polled.
  row.polled = Trim(Bytes(record, nnote_)).empty();

  // DATE "dd.mm.yy", TIME "hh:nn:ss" with whatever separators the locale gave.
  const std::string_view date = Trim(Bytes(record, date_));
  const std::string_view time = Trim(Bytes(record, time_));
  // Only positions 0, 3 and 6 are read, so any one-character separator works. The year is taken as
  // 2000 + yy, and a failed check leaves time NaN.
  const int day = TwoDigits(date, 0), month = TwoDigits(date, 3), year = TwoDigits(date, 6);
  const int hour = TwoDigits(time, 0), minute = TwoDigits(time, 3), second = TwoDigits(time, 6);
  if (day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 0 && hour >= 0 &&
      hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 62) {
    row.time = LocalMs(2000 + year, month, day, hour, minute, second);
  }
  return row;
}

double RowDecoder::LocalMs(int year, int month, int day, int hour, int minute,
                           int second) const {
  // The key packs year, month, day and hour as decimal digits, yyyymmddhh. tm_isdst -1 lets mktime
  // decide daylight saving; minutes and seconds are added afterwards, so one mktime call serves a
  // whole hour.
  const std::int64_t key = ((static_cast<std::int64_t>(year) * 100 + month) * 100 + day) * 100 + hour;
  auto it = hourCache_.find(key);
  if (it == hourCache_.end()) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    it = hourCache_.emplace(key, static_cast<std::int64_t>(std::mktime(&tm))).first;
  }
  return static_cast<double>((it->second + minute * 60 + second) * 1000);
}

}  // namespace ionlog::trend
