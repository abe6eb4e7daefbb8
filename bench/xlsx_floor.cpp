/*
 * Writes a sheet held as a flat, row-major array of cells to an xlsx file through libxlsxwriter,
 * and returns the seconds taken, including fsync. A bold, frozen header row carries the titles and
 * an autofilter. PackDateTime packs a date-time into the layout that the kDateTime case unpacks.
 */
#include "bench/xlsx_floor.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>

namespace ionlog::bench {

std::uint64_t PackDateTime(int year, int month, int day, int hour, int minute, int second) {
  // The year sits at bit 48 and up, then one byte each for month, day, hour, minute and second,
  // with the low byte zero, so every field but the year must fit in 0–255.
  return std::uint64_t(year) << 48 | std::uint64_t(month) << 40 | std::uint64_t(day) << 32 |
         std::uint64_t(hour) << 24 | std::uint64_t(minute) << 16 | std::uint64_t(second) << 8;
}

double WriteFloorWorkbook(const FloorSheet& sheet, const std::filesystem::path& path) {
  const auto start = std::chrono::steady_clock::now();
  lxw_workbook_options options{};
  // In constant-memory mode rows must be written in ascending order, which the loop below keeps.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  lxw_workbook* book = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(book, sheet.name.c_str());
  lxw_format* bold = workbook_add_format(book);
  format_set_bold(bold);
  format_set_text_wrap(bold);
  format_set_align(bold, LXW_ALIGN_CENTER);
  format_set_align(bold, LXW_ALIGN_VERTICAL_CENTER);
  // Index 0 stays null for the default format, so sheet.formats[i] sits at i + 1 and a cell with
  // format 0 gets no number format.
  std::vector<lxw_format*> formats{nullptr};
  for (const std::string& f : sheet.formats) {
    formats.push_back(workbook_add_format(book));
    format_set_num_format(formats.back(), f.c_str());
  }
  const auto columns = static_cast<lxw_col_t>(sheet.titles.size());
  // With 3 titles and 12 cells there are 4 data rows, written as rows 1 through 4.
  const auto rows = static_cast<lxw_row_t>(sheet.cells.size() / columns);
  for (lxw_col_t c = 0; c < columns; ++c) {
    worksheet_set_column_pixels(ws, c, c, sheet.widths[c], nullptr);
  }
  worksheet_freeze_panes(ws, 1, 0);
  worksheet_autofilter(ws, 0, 0, rows, columns - 1);
  worksheet_set_row(ws, 0, 30, nullptr);
  for (lxw_col_t c = 0; c < columns; ++c) {
    worksheet_write_string(ws, 0, c, sheet.titles[c].c_str(), bold);
  }
  const FloorCell* cell = sheet.cells.data();
  for (lxw_row_t r = 1; r <= rows; ++r) {
    for (lxw_col_t c = 0; c < columns; ++c, ++cell) {
      switch (cell->kind) {
        case FloorCell::kNumber:
          worksheet_write_number(ws, r, c, cell->number, formats[cell->format]);
          break;
        case FloorCell::kText:
          // The bits field is an offset into texts, and the string runs to the next NUL, so each
          // text stored there must end with one.
          worksheet_write_string(ws, r, c, sheet.texts.c_str() + cell->bits, formats[cell->format]);
          break;
        case FloorCell::kDateTime: {
          const std::uint64_t b = cell->bits;
          lxw_datetime t{int(b >> 48),        int(b >> 40 & 0xFF), int(b >> 32 & 0xFF),
                         int(b >> 24 & 0xFF), int(b >> 16 & 0xFF), double(b >> 8 & 0xFF)};
          worksheet_write_datetime(ws, r, c, &t, formats[cell->format]);
          break;
        }
        case FloorCell::kEmpty:
          break;
      }
    }
  }
  workbook_close(book);
  // The file is reopened and fsynced after closing, so the returned time includes reaching the
  // disk.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::fsync(fd);
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ionlog::bench
