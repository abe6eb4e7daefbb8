#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "table/measurement_table.h"

namespace ionlog::broker {

// One stored measurement row: the numbers and the texts as the table holds them.
struct StoredRow {
  std::int64_t n = 0;
  std::int64_t device = 0;
  std::int64_t mode = 0;
  std::int64_t channel = 0;
  std::string unit, ion, value, temperature, time, date, note, nnote;
};

// The current row of an open measurement table.
StoredRow CurrentRow(table::MeasurementTable& table);

// The result as one line of JSON, the same for the broker and the logger's output:
// {"n","device","mode","channel","unit","ion","value","value_text","temperature","time",
// "notebook_entry","note","table"}. Texts lose their trailing blanks; value and temperature are
// the numbers their texts show (the decimal separator read as a point), null when the text is
// empty or no number; time is ISO 8601 with the local offset of that moment (DATE dd.mm.yy, the
// years 20yy), null when DATE or TIME is empty or malformed; notebook_entry is NNOTE or null.
std::string BuildPayload(const StoredRow& row, std::string_view tableName,
                         std::string_view decimalSeparator);

// The parts of BuildPayload, for their own tests: a number text as JSON ("7,020" -> "7.020";
// no number: nullopt), and DATE + TIME as ISO 8601 with the offset of the local time zone.
std::optional<std::string> JsonNumber(std::string_view text, std::string_view decimalSeparator);
std::optional<std::string> IsoLocalTime(std::string_view date, std::string_view time);

}  // namespace ionlog::broker
