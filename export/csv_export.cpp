#include "export/csv_export.h"

#include <algorithm>

#include "export/cell_text.h"
#include "export/replacing_file.h"
#include "table/second_core.h"
#include "export/typed_cells.h"

namespace ionlog::exporting {

void AppendCsvField(std::string& out, std::string_view text) {
  // One pass over the text: find_first_of would search the four characters for each byte.
  const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
    return c == ',' || c == '"' || c == '\r' || c == '\n';
  });
  if (plain) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

// A line that would be empty reads as no row at all: its one empty cell is written quoted.
void EndLine(std::string& line, size_t start) {
  if (line.size() == start) line.append("\"\"");
  line.append("\r\n");
}

}  // namespace

void WriteCsv(const GridSource& grid, const std::filesystem::path& path) {
  if (!GridHasData(grid)) return;
  table::MeasurementTable& table = *grid.table;
  const std::vector<TypedColumn> columns = TypedColumns(grid);
  std::vector<bool> numbers;  // number fields, told once
  for (const TypedColumn& column : columns) {
    numbers.push_back(column.bound && column.kind != CellKind::kDateTime &&
                      table::IsNumberField(*column.stored));
  }
  ReplacingFile file(path);

  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string line(kByteOrderMark);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back(',');
    AppendCsvField(line, columns[i].title);
  }
  EndLine(line, kByteOrderMark.size());
  file.Write(line);

  // The lines of a run of records, appended to out; text is room for a cell before quoting.
  const auto appendLines = [&](std::string_view records, std::string& out, std::string& text) {
    const auto length = static_cast<size_t>(table.File().RecordLength());
    for (size_t at = 0; at < records.size(); at += length) {
      const std::string_view record = records.substr(at, length);
      const size_t start = out.size();
      for (size_t i = 0; i < columns.size(); ++i) {
        const TypedColumn& column = columns[i];
        if (i > 0) out.push_back(',');
        if (!column.bound) continue;
        if (column.kind == CellKind::kDateTime) {
          const DateTimeCell cell = ReadDateTime(record, column);
          if (cell.value) {
            AppendIsoDateTime(out, *cell.value);
          } else {
            AppendCsvField(out, cell.text);
          }
        } else if (numbers[i]) {
          text.clear();
          AppendCellText(text, record, *column.stored, grid.decimal_separator);
          AppendCsvField(out, text);
        } else {
          AppendCsvField(out, StoredText(record, *column.stored));
        }
      }
      EndLine(out, start);
    }
  };

  // Each block is cut in two at a record: the later half is made on a second core while this
  // one makes the first, then both are written in order. Each half's buffers on cache lines of
  // their own, as both are written for every byte. Declared before the second core, which is
  // stopped first.
  struct alignas(64) Half {
    std::string lines;
    std::string text;
  };
  Half first;
  Half second;
  table::SecondCore core;
  const auto length = static_cast<size_t>(table.File().RecordLength());
  ForEachRowBlock(table, [&](std::string_view records) {
    const size_t half = records.size() / length / 2 * length;
    first.lines.clear();
    second.lines.clear();
    core.Start([&, later = records.substr(half)] { appendLines(later, second.lines, second.text); });
    try {
      appendLines(records.substr(0, half), first.lines, first.text);
    } catch (...) {
      // The block's records must outlive the work on them.
      try {
        core.Wait();
      } catch (...) {
      }
      throw;
    }
    core.Wait();
    file.Write(first.lines);
    file.Write(second.lines);
  });
  file.Commit();
}

}  // namespace ionlog::exporting
