#include "export/csv_export.h"

#include <algorithm>

#include "export/cell_text.h"
#include "export/replacing_file.h"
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
  ReplacingFile file(path);

  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string line(kByteOrderMark);
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back(',');
    AppendCsvField(line, columns[i].title);
  }
  EndLine(line, kByteOrderMark.size());
  file.Write(line);

  std::string text;  // a cell made before it is quoted
  ForEachRow(table, [&](std::string_view record) {
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      const TypedColumn& column = columns[i];
      if (i > 0) line.push_back(',');
      if (!column.bound) continue;
      if (column.kind == CellKind::kDateTime) {
        const DateTimeCell cell = ReadDateTime(record, column);
        if (cell.value) {
          AppendIsoDateTime(line, *cell.value);
        } else {
          AppendCsvField(line, cell.text);
        }
      } else if (table::IsNumberField(*column.stored)) {
        text.clear();
        AppendCellText(text, record, *column.stored, grid.decimal_separator);
        AppendCsvField(line, text);
      } else {
        AppendCsvField(line, StoredText(record, *column.stored));
      }
    }
    EndLine(line, 0);
    file.Write(line);
  });
  file.Commit();
}

}  // namespace ionlog::exporting
