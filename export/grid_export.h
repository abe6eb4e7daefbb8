#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "export/grid_column.h"
#include "table/measurement_table.h"

namespace ionlog::exporting {

// What both builders read: the grid's columns in their current order and the table behind the
// grid's data source (null when the grid has no data source or the source no table). Cell texts of
// number fields use decimal_separator, the user's locale's.
// How a CSV file is written, so that a spreadsheet in the user's locale splits it into columns
// and reads its numbers: the field separator, the decimal mark of values and temperatures, and
// a UTF-8 byte order mark in front (some spreadsheets read UTF-8 only with it).
struct CsvDialect {
  char separator = ',';
  char decimal_mark = '.';
  bool byte_order_mark = true;
};

struct GridSource {
  std::vector<GridColumn> columns;
  table::MeasurementTable* table = nullptr;
  std::string decimal_separator = ".";
  // The title of the one date-time column of the workbook and CSV, in the window's language.
  std::string date_time_title = "Дата и время";
  CsvDialect csv = {};
};

// The grid has data: a table that is open and holds at least one row.
bool GridHasData(const GridSource& grid);

// The clipboard text: a header line of the visible columns' titles, then one line per row, first
// to last; every cell followed by TAB, every line ended by CR LF; texts unchanged.
// Empty text when the grid has no data: the caller then leaves the clipboard alone. Otherwise
// the caller replaces the clipboard content with the text, as plain text.
// show_grid (optional) hides the grid during the walk and shows it again afterwards, also on an
// error. The table ends on its first row, also on an error ("Field not found : ..." from a
// visible column whose field the table lacks).
std::string GridAsText(const GridSource& grid, const std::function<void(bool)>& show_grid = {});

// The XML spreadsheet file (XML Spreadsheet 2003, UTF-8, CR line ends) the save command writes,
// handed to write in pieces as it is made, so memory does not grow with the rows: each piece
// about piece_bytes (a row is never split). False, and nothing written, when the grid has no
// data. The table's display updates are paused during the walk; the table ends on its first row
// with updates resumed, also on an error (from the table or from write). A field lookup fails
// ("Field not found : ...") before the first piece.
inline constexpr size_t kSpreadsheetPieceBytes = size_t{1} << 20;
bool StreamGridAsXml(const GridSource& grid, const std::function<void(std::string_view)>& write,
                     size_t piece_bytes = kSpreadsheetPieceBytes);

// The same file as one text, or empty text when the grid has no data.
std::string GridAsXml(const GridSource& grid);

// The fixed first and last parts of every spreadsheet file.
extern const std::string_view kSpreadsheetHead;
extern const std::string_view kSpreadsheetTail;

}  // namespace ionlog::exporting
