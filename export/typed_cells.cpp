/*
 * Turns grid columns into typed columns and parses the cell texts that the typed exports need.
 * TypedColumns merges DATE and TIME into one date-time column and marks the value, temperature and
 * number columns. ParseNumberText reads numbers with either decimal mark, ParseDateTime reads
 * "dd.mm.yy" dates with a time, and AppendIsoDateTime writes the result. ForEachRow and
 * ForEachRowBlock wrap the record walks, keeping controls disabled and returning the table to its
 * first row afterwards.
 */
#include "export/typed_cells.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "export/cell_text.h"
#include "export/table_rows.h"
#include "table/trim.h"

namespace ionlog::exporting {
namespace {

// Compares byte by byte through toupper; texts of different lengths never match.
bool SameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

using table::Trim;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads up to three groups of digits split by runs of other characters; false when the text
// holds anything else or a group has more than max_digits.
bool ReadGroups(std::string_view s, int (&out)[3], size_t max_digits) {
  int count = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (!IsDigit(s[i])) {
      // i − 1 is valid here because count > 0 means a digit came before. Example: ":12" fails at
      // once, and "12..30" fails at the second dot.
      if (count == 0 || !IsDigit(s[i - 1])) return false;  // leading or doubled separator
      ++i;
      continue;
    }
    if (count == 3) return false;
    size_t j = i;
    int value = 0;
    // Counted before each step, so a long run of digits cannot overflow the value.
    for (; j < s.size() && IsDigit(s[j]); ++j) {
      if (j - i == max_digits) return false;
      value = value * 10 + (s[j] - '0');
    }
    out[count++] = value;
    i = j;
  }
  // Fewer than three groups fail, and so does a trailing separator, as in "12:30:".
  return count == 3 && IsDigit(s.back());
}

class PauseAndReturn {
 public:
  explicit PauseAndReturn(table::MeasurementTable& table) : table_(table) {
    table_.DisableControls();
  }
  PauseAndReturn(const PauseAndReturn&) = delete;
  PauseAndReturn& operator=(const PauseAndReturn&) = delete;
  // An exception from First is swallowed, so EnableControls still runs and an error already in
  // flight is not replaced.
  ~PauseAndReturn() {
    try {
      table_.First();
    } catch (...) {
    }
    table_.EnableControls();
  }

 private:
  table::MeasurementTable& table_;
};

}  // namespace

std::vector<TypedColumn> TypedColumns(const GridSource& grid) {
  const auto visible = [&](std::string_view field) {
    return std::any_of(grid.columns.begin(), grid.columns.end(), [&](const GridColumn& c) {
      return c.visible && SameName(c.field_name, field);
    });
  };
  const bool time_shown = visible("TIME");
  int date_time_width = 0;
  for (const GridColumn& c : grid.columns) {
    // The merged column is as wide as the visible DATE and TIME columns together, for example 80 +
    // 60 = 140.
    if (c.visible && (SameName(c.field_name, "TIME") || SameName(c.field_name, "DATE"))) {
      date_time_width += c.width;
    }
  }

  std::vector<TypedColumn> columns;
  for (const GridColumn& c : grid.columns) {
    if (!c.visible) continue;
    const bool is_time = SameName(c.field_name, "TIME");
    const bool is_date = SameName(c.field_name, "DATE");
    // When TIME is shown the DATE column is skipped, so the pair yields one column at TIME's
    // place.
    if ((is_date && time_shown) || (is_time && !time_shown)) continue;
    TypedColumn out{c.title, c.width, CellKind::kText, c.field_name, c.bound, nullptr, nullptr};
    if (is_time || is_date) {
      out.title = grid.date_time_title;
      out.width = date_time_width;
      out.kind = CellKind::kDateTime;
      out.field = "TIME";
      // The merged column counts as bound only when the table has both fields, whatever the grid
      // column's own bound says.
      out.bound =
          grid.table->FindField("TIME").has_value() && grid.table->FindField("DATE").has_value();
    } else if (SameName(c.field_name, "VALUE")) {
      out.kind = CellKind::kMeasured;
    } else if (SameName(c.field_name, "T")) {
      out.kind = CellKind::kTemperature;
    } else if (const auto field = grid.table->FindField(c.field_name); field && field->IsNumber()) {
      out.kind = CellKind::kWholeNumber;
    }
    if (out.bound) {
      if (const auto field = grid.table->FindField(out.field)) {
        out.stored = &field->Definition();
        if (out.kind == CellKind::kDateTime)
          out.date = &grid.table->FindField("DATE")->Definition();
      } else {
        // A bound column whose field the table lacks becomes unbound, so its reads give empty
        // cells.
        out.bound = false;
      }
    }
    columns.push_back(std::move(out));
  }
  return columns;
}

std::optional<ParsedNumber> ParseNumberText(std::string_view text,
                                            std::string_view decimal_separator, bool temperature) {
  // Example for a temperature: " 21,5 °C" trims to "21,5 °C", loses "°C" and trims again to
  // "21,5".
  text = Trim(text);
  if (temperature) {
    constexpr std::string_view kDegrees = "°C";
    if (text.size() >= kDegrees.size() && text.substr(text.size() - kDegrees.size()) == kDegrees) {
      text = Trim(text.substr(0, text.size() - kDegrees.size()));
    }
  }
  if (text.empty()) return std::nullopt;

  std::string plain;
  ParsedNumber number;
  bool in_fraction = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool locale_separator =
        !decimal_separator.empty() && text.substr(i, decimal_separator.size()) == decimal_separator;
    if (c == '.' || c == ',' || locale_separator) {
      // Only one mark is allowed, and none inside the exponent: "1.2.3" and "1e2.5" fail.
      if (in_fraction || number.exponent) return std::nullopt;
      plain.push_back('.');
      in_fraction = true;
      i += locale_separator ? decimal_separator.size() : 1;
      continue;
    }
    if (c == 'e' || c == 'E') {
      if (number.exponent) return std::nullopt;
      number.exponent = true;
    } else if (IsDigit(c) && in_fraction && !number.exponent) {
      // decimals counts the digits after the mark and before any exponent, so "1.250e3" gives 3.
      ++number.decimals;
    } else if (c == '-' || c == '+') {
      // A sign only leads the mantissa or the exponent.
      if (!plain.empty() && plain.back() != 'e' && plain.back() != 'E') return std::nullopt;
    } else if (!IsDigit(c)) {
      return std::nullopt;
    }
    plain.push_back(c);
    ++i;
  }
  // from_chars takes no "+" before the mantissa; the exponent's own sign it reads.
  const char* begin = plain.data();
  const char* end = plain.data() + plain.size();
  if (begin != end && *begin == '+') ++begin;
  const auto result = std::from_chars(begin, end, number.value, std::chars_format::general);
  // The whole text must be consumed and the value must be finite.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(number.value)) {
    return std::nullopt;
  }
  return number;
}

std::optional<LocalDateTime> ParseDateTime(std::string_view date, std::string_view time) {
  int d[3];
  int t[3];
  date = Trim(date);
  time = Trim(time);
  // The date must be exactly "dd.mm.yy", and its year becomes 2000 + yy. Each time group may have
  // up to two digits, split by single non-digits, as in "22:50:26" or "9.5.0".
  if (date.size() != 8 || date[2] != '.' || date[5] != '.') return std::nullopt;
  if (!ReadGroups(date, d, 2) || !ReadGroups(time, t, 2)) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  LocalDateTime r{2000 + d[2], d[1], d[0], t[0], t[1], t[2]};
  if (r.month < 1 || r.month > 12 || r.day < 1) return std::nullopt;
  // Within 2000–2099 every fourth year is a leap year, so "29.02.24" passes and "29.02.23" fails.
  const bool leap = r.year % 4 == 0;  // 2000 to 2099
  if (r.day > kDays[r.month - 1] + (r.month == 2 && leap ? 1 : 0)) return std::nullopt;
  if (r.hour > 23 || r.minute > 59 || r.second > 59) return std::nullopt;
  return r;
}

void AppendIsoDateTime(std::string& out, const LocalDateTime& t) {
  const auto two = [](int v) { return v >= 0 && v <= 99; };
  // Only fields outside 0–9999 for the year or 0–99 for the others take the snprintf path.
  if (t.year < 0 || t.year > 9999 || !two(t.month) || !two(t.day) || !two(t.hour) ||
      !two(t.minute) || !two(t.second)) {
    // Never a parsed date; written as printf would write it.
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    out.append(buffer);
    return;
  }
  // The separators are fixed and the digits are filled in pairs: year 2026 becomes put(0, 20) and
  // put(2, 26). There is no terminator; append takes all 19 bytes.
  char b[19] = {0, 0, 0, 0, '-', 0, 0, '-', 0, 0, 'T', 0, 0, ':', 0, 0, ':', 0, 0};
  const auto put = [&b](int at, int v) {
    b[at] = static_cast<char>('0' + v / 10);
    b[at + 1] = static_cast<char>('0' + v % 10);
  };
  put(0, t.year / 100);
  put(2, t.year % 100);
  put(5, t.month);
  put(8, t.day);
  put(11, t.hour);
  put(14, t.minute);
  put(17, t.second);
  out.append(b, sizeof b);
}

std::string IsoDateTime(const LocalDateTime& t) {
  std::string text;
  AppendIsoDateTime(text, t);
  return text;
}

DateTimeCell ReadDateTime(std::string_view record, const TypedColumn& column) {
  DateTimeCell cell;
  // An unbound column gives an empty cell, with no value and no text.
  if (!column.bound || column.stored == nullptr || column.date == nullptr) return cell;
  const std::string_view date = StoredText(record, *column.date);
  const std::string_view time = StoredText(record, *column.stored);
  cell.value = ParseDateTime(date, time);
  // When parsing fails the trimmed texts are kept, joined by a single space only when both are
  // non-empty, as in "31.02.26 10:00".
  if (!cell.value) {
    const std::string_view d = Trim(date);
    const std::string_view t = Trim(time);
    cell.text.append(d);
    if (!d.empty() && !t.empty()) cell.text.push_back(' ');
    cell.text.append(t);
  }
  return cell;
}

void ForEachRow(table::MeasurementTable& table,
                const std::function<void(std::string_view record)>& row) {
  // The guard returns the table to its first row on success too, swallowing any error from that
  // First.
  PauseAndReturn guard(table);
  ForEachRecord(table, row);
}

void ForEachRowBlock(table::MeasurementTable& table,
                     const std::function<void(std::string_view records)>& block) {
  PauseAndReturn guard(table);
  ForEachRecordBlock(table, block);
}

}  // namespace ionlog::exporting
