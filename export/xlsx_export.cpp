/*
 * Turns the open measurement table into a one-sheet Excel workbook through libxlsxwriter.
 * WriteWorkbook checks the row limit, types the visible columns once, and then streams every
 * record through ForEachRow, choosing a date-time, number or text cell for each column. Workbook
 * owns the library handle and caches formats so that equal number formats share one lxw_format.
 * Every library error goes through Workbook::Check and becomes a FileError naming the path. The
 * file is closed first and only then committed over path.
 */
#include "export/xlsx_export.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "export/cell_text.h"
#include "export/replacing_file.h"
#include "export/typed_cells.h"
#include "export/xml_text.h"
#include "settings/file_error.h"

namespace ionlog::exporting {
namespace {

// A sheet's rows, the title row included.
constexpr std::uint32_t kMaxRows = 1048576;

// kMaxRows counts the title row, so a table may hold at most kMaxRows - 1 = 1048575 records.
std::string TooManyRowsMessage(std::uint32_t rows) {
  return "A workbook holds at most " + std::to_string(kMaxRows - 1) + " rows; the table has " +
         std::to_string(rows) + ". Save it as CSV";
}

// Wide enough for "2026-12-16 22:50:26" in the default font.
constexpr int kDateTimeMinWidth = 125;
// Room for the two-line titles the grid shows.
constexpr double kTitleRowHeight = 30;

// Sheet names may not hold []:*?/\, may not start or end with "'" and have at most 31
// characters. Counted after cleaning: each stray byte becomes a character of its own.
std::string SheetName(const std::filesystem::path& table_path) {
  // A stem of "[a]" comes out of this loop as "_a_".
  std::string name = table_path.stem().string();
  for (char& c : name) {
    if (std::string_view("[]:*?/\\").find(c) != std::string_view::npos) c = '_';
  }
  std::string clean;
  AppendXmlSafeText(clean, name);
  size_t start = clean.find_first_not_of('\'');
  // Leading quotes are removed here and trailing ones at the end. A name made only of quotes
  // becomes empty and then falls back to "Sheet1".
  clean.erase(0, start == std::string::npos ? clean.size() : start);
  int characters = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    // A byte of the form 10xxxxxx continues the character before it, so only the other bytes count
    // as characters.
    const bool lead = (static_cast<unsigned char>(clean[i]) & 0xC0) != 0x80;
    if (lead && ++characters > 31) {
      // The string is cut at the lead byte of the 32nd character, so no multi-byte character is
      // split.
      clean.resize(i);
      break;
    }
  }
  while (!clean.empty() && clean.back() == '\'') clean.pop_back();
  return clean.empty() ? "Sheet1" : clean;
}

// The count is clamped to 0..10 zeros, the same bound that NumberFormatOf uses for its slots.
std::string Zeros(int count) {
  return std::string(static_cast<size_t>(std::clamp(count, 0, 10)), '0');
}

// Number formats that show a value as its text did: the same count of decimals, the exponent
// form kept, "°C" after a temperature.
std::string NumberFormat(const ParsedNumber& n, bool temperature) {
  std::string format = "0";
  if (n.decimals > 0) format += "." + Zeros(n.decimals);
  if (n.exponent) format += "E+00";
  if (temperature) format += " \"°C\"";
  return format;
}

// The lxw_format of each number format a cell can need, made when first used: decimals 0 to 10,
// with or without exponent, temperature or not.
constexpr int kMaxDecimals = 10;

// Holds the workbook handle while it is built. Close finishes the file and reports errors; the
// destructor only closes a handle that Close has not already taken.
class Workbook {
 public:
  Workbook(ReplacingFile& file, const std::filesystem::path& path) : file_(file), path_(path) {
    lxw_workbook_options options{};
    // In constant-memory mode libxlsxwriter flushes each row once a later row is started. Cells
    // must therefore be written row by row in order, which is what the walk in WriteWorkbook does.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;  // no 4 GiB limit on the sheet's part
    book_ = workbook_new_opt(file.TempPath().c_str(), &options);
    if (book_ == nullptr) file_.Fail();
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;
  ~Workbook() {
    if (book_ != nullptr) workbook_close(book_);
  }

  lxw_workbook* get() { return book_; }

  // Formats are keyed by their format string, so the date-time format and every number format are
  // each added to the workbook only once.
  lxw_format* Format(const std::string& number_format) {
    auto it = formats_.find(number_format);
    if (it != formats_.end()) return it->second;
    lxw_format* format = workbook_add_format(book_);
    format_set_num_format(format, number_format.c_str());
    return formats_.emplace(number_format, format).first->second;
  }

  lxw_format* NumberFormatOf(const ParsedNumber& n, bool temperature) {
    // There are four slots per decimal count, for exponent and temperature. For example, 3
    // decimals with an exponent and a temperature give slot 3*4 + 2 + 1 = 15, which holds the
    // format "0.000E+00 "°C"".
    const size_t slot = static_cast<size_t>(std::clamp(n.decimals, 0, kMaxDecimals)) * 4 +
                        (n.exponent ? 2 : 0) + (temperature ? 1 : 0);
    lxw_format*& format = numberFormats_[slot];
    if (format == nullptr) format = Format(NumberFormat(n, temperature));
    return format;
  }

  lxw_worksheet* AddSheet(const std::string& name) {
    lxw_worksheet* sheet = workbook_add_worksheet(book_, name.c_str());
    if (sheet == nullptr) {
      // The library gives no reason for a failed add, so the sheet name is checked for one. A
      // valid name leaves only a memory failure as the cause.
      const lxw_error error = workbook_validate_sheet_name(book_, name.c_str());
      Fail(error != LXW_NO_ERROR ? error : LXW_ERROR_MEMORY_MALLOC_FAILED);
    }
    return sheet;
  }

  void Check(lxw_error error) {
    if (error != LXW_NO_ERROR) Fail(error);
  }

  void Close() {
    // book_ is taken before closing, so the destructor does not close the workbook a second time
    // even when Check throws.
    lxw_workbook* book = std::exchange(book_, nullptr);
    Check(workbook_close(book));
  }

 private:
  // The file layer's message with the library's reason after it.
  [[noreturn]] void Fail(lxw_error error) {
    throw settings::FileError("Unable to create file \"" + path_.string() +
                              "\": " + lxw_strerror(error));
  }

  ReplacingFile& file_;
  std::filesystem::path path_;
  lxw_workbook* book_ = nullptr;
  std::map<std::string, lxw_format*> formats_;
  std::array<lxw_format*, (kMaxDecimals + 1) * 4> numberFormats_{};
};

}  // namespace

void WriteWorkbook(const GridSource& grid, const std::filesystem::path& path) {
  if (!GridHasData(grid)) return;
  table::MeasurementTable& table = *grid.table;
  // This check runs before any file is made, so an oversized table leaves path untouched.
  if (table.RecordCount() >= kMaxRows)
    throw std::runtime_error(TooManyRowsMessage(table.RecordCount()));
  const std::vector<TypedColumn> columns = TypedColumns(grid);
  if (columns.empty()) return;
  ReplacingFile file(path);
  Workbook book(file, path);

  lxw_worksheet* sheet = book.AddSheet(SheetName(table.Path()));
  lxw_format* title = workbook_add_format(book.get());
  format_set_bold(title);
  format_set_text_wrap(title);
  format_set_align(title, LXW_ALIGN_CENTER);
  format_set_align(title, LXW_ALIGN_VERTICAL_CENTER);
  lxw_format* date_time = book.Format("yyyy-mm-dd hh:mm:ss");

  const auto last_column = static_cast<lxw_col_t>(columns.size() - 1);
  for (lxw_col_t c = 0; c <= last_column; ++c) {
    int width = columns[c].width;
    // Date-time columns are widened to at least kDateTimeMinWidth. Negative widths become 0 on the
    // next line.
    if (columns[c].kind == CellKind::kDateTime) width = std::max(width, kDateTimeMinWidth);
    book.Check(worksheet_set_column_pixels(sheet, c, c, static_cast<uint32_t>(std::max(width, 0)),
                                           nullptr));
  }
  worksheet_freeze_panes(sheet, 1, 0);
  // The filter spans the title row plus one row per record, because data rows run from 1 to
  // RecordCount().
  book.Check(worksheet_autofilter(sheet, 0, 0, table.RecordCount(), last_column));
  book.Check(worksheet_set_row(sheet, 0, kTitleRowHeight, nullptr));

  std::string text;
  // Text is cleaned but not escaped, because the library escapes it itself. A text that cleans to
  // nothing gets no cell at all.
  const auto write_text = [&](lxw_row_t row, lxw_col_t col, std::string_view value,
                              lxw_format* format) {
    text.clear();
    AppendXmlSafeText(text, value);
    if (!text.empty()) book.Check(worksheet_write_string(sheet, row, col, text.c_str(), format));
  };
  for (lxw_col_t c = 0; c <= last_column; ++c) write_text(0, c, columns[c].title, title);

  lxw_row_t row = 0;
  ForEachRow(table, [&](std::string_view record) {
    // The counter is raised before the record is written, so the first record lands in row 1,
    // under the titles.
    ++row;
    for (lxw_col_t c = 0; c <= last_column; ++c) {
      const TypedColumn& column = columns[c];
      // An unbound column stays empty in every row.
      if (!column.bound) continue;
      const table::DbfField& field = *column.stored;
      if (column.kind == CellKind::kDateTime) {
        const DateTimeCell cell = ReadDateTime(record, column);
        if (cell.value) {
          const LocalDateTime& t = *cell.value;
          lxw_datetime value{t.year, t.month, t.day, t.hour, t.minute, double(t.second)};
          book.Check(worksheet_write_datetime(sheet, row, c, &value, date_time));
        } else {
          write_text(row, c, cell.text, nullptr);
        }
        continue;
      }
      if (column.kind == CellKind::kWholeNumber) {
        // A number field with no readable value leaves its cell empty rather than writing its
        // text.
        if (const auto number = table::FieldNumber(record, field)) {
          book.Check(worksheet_write_number(sheet, row, c, *number, nullptr));
        }
        continue;
      }
      const std::string_view value = StoredText(record, field);
      if (value.empty()) continue;
      if (column.kind == CellKind::kMeasured || column.kind == CellKind::kTemperature) {
        const bool temperature = column.kind == CellKind::kTemperature;
        // VALUE or T text that does not read as a number falls through and is written as text.
        if (const auto number = ParseNumberText(value, grid.decimal_separator, temperature)) {
          book.Check(worksheet_write_number(sheet, row, c, number->value,
                                            book.NumberFormatOf(*number, temperature)));
          continue;
        }
      }
      write_text(row, c, value, nullptr);
    }
  });
  // Close must succeed before Commit, so an unfinished workbook never replaces path.
  book.Close();
  file.Commit();
}

}  // namespace ionlog::exporting
