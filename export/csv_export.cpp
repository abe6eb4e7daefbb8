#include "export/csv_export.h"

#include "export/cell_text.h"
#include "export/replacing_file.h"
#include "export/typed_cells.h"

namespace ionlog::exporting {

void AppendCsvField(std::string& out, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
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

void WriteCsv(const GridSource& grid, const std::filesystem::path& path) {
  if (!GridHasData(grid)) return;
  table::MeasurementTable& table = *grid.table;
  const std::vector<TypedColumn> columns = TypedColumns(grid);
  ReplacingFile file(path);

  std::string line = "\xEF\xBB\xBF";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back(',');
    AppendCsvField(line, columns[i].title);
  }
  line.append("\r\n");
  file.Write(line);

  ForEachRow(table, [&] {
    line.clear();
    for (size_t i = 0; i < columns.size(); ++i) {
      const TypedColumn& column = columns[i];
      if (i > 0) line.push_back(',');
      if (!column.bound) continue;
      if (column.kind == CellKind::kDateTime) {
        const DateTimeCell cell = ReadDateTime(table, column);
        AppendCsvField(line, cell.value ? IsoDateTime(*cell.value) : cell.text);
      } else {
        AppendCsvField(line, CellText(table.FieldByName(column.field), grid.decimal_separator));
      }
    }
    line.append("\r\n");
    file.Write(line);
  });
  file.Commit();
}

}  // namespace ionlog::exporting
