#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/grid_export.h"
#include "table/measurement_table.h"

namespace ionlog::exporting {

// What a column of the workbook and CSV exports holds.
enum class CellKind {
  kText,         // the cell text as the grid shows it
  kWholeNumber,  // a number field
  kMeasured,     // VALUE: a number when the text reads as one
  kTemperature,  // T: a number when the text reads as one (its " °C" left off)
  kDateTime,     // DATE and TIME together
};

struct TypedColumn {
  std::string title;
  int width = 0;  // pixels
  CellKind kind = CellKind::kText;
  std::string field;  // for kDateTime the TIME field; DATE is read beside it
  bool bound = true;  // false: the table lacks the field, the cells stay empty
  // Where the field sits in a record of the open table (for kDateTime TIME, with DATE beside
  // it); null when the column is not bound. Valid while that table stays open.
  const table::DbfField* stored = nullptr;
  const table::DbfField* date = nullptr;
};

// The visible columns in grid order, typed, with their fields found once. TIME (or DATE when
// TIME is hidden) becomes the one date-time column titled grid.date_time_title, as wide as
// both; the other of the two is left out. Needs an open table (number fields are told by its
// field types).
std::vector<TypedColumn> TypedColumns(const GridSource& grid);

// A VALUE or T text read as a number: surrounding blanks, a trailing "°C" (temperature) and
// either "." or the locale's decimal separator allowed; also exponent forms "1,234E+005".
// decimals counts the digits after the separator (of the mantissa), so a format can show them.
struct ParsedNumber {
  double value = 0;
  int decimals = 0;
  bool exponent = false;
};
std::optional<ParsedNumber> ParseNumberText(std::string_view text,
                                            std::string_view decimal_separator, bool temperature);

// The date and time of a row: DATE "dd.mm.yy" (years 2000 to 2099) and TIME "hh:nn:ss" with any
// time separator.
struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
std::optional<LocalDateTime> ParseDateTime(std::string_view date, std::string_view time);

// "2026-12-16T22:50:26".
std::string IsoDateTime(const LocalDateTime& t);
void AppendIsoDateTime(std::string& out, const LocalDateTime& t);

// The date-time cell of a row, read from its record image: the value when DATE and TIME read
// as one; otherwise their texts (trimmed, joined by a blank), so nothing is lost; empty when
// both are empty or the column is not bound.
struct DateTimeCell {
  std::optional<LocalDateTime> value;
  std::string text;
};
DateTimeCell ReadDateTime(std::string_view record, const TypedColumn& column);

// Calls row() with the record image of every row, first to last in the table's walking order
// (read in blocks, see ForEachRecord), with the grid's display paused; the table ends on its
// first row with the display resumed, also when row() throws.
void ForEachRow(table::MeasurementTable& table,
                const std::function<void(std::string_view record)>& row);
// The same a block of records at a time (see ForEachRecordBlock).
void ForEachRowBlock(table::MeasurementTable& table,
                     const std::function<void(std::string_view records)>& block);

}  // namespace ionlog::exporting
