#include "export/csv_export.h"

#include <algorithm>

#include "export/cell_text.h"
#include "export/replacing_file.h"
#include "export/typed_cells.h"
#include "table/second_core.h"

namespace ionlog::exporting {

void AppendCsvField(std::string& out, std::string_view text, char separator) {
  // One pass over the text: find_first_of would search the four characters for each byte.
  const bool plain = std::none_of(text.begin(), text.end(), [separator](char c) {
    return c == separator || c == '"' || c == '\r' || c == '\n';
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

CsvDialect ChooseCsvDialect(std::string_view language, const settings::ExportSettings& stored,
                            bool windows_default) {
  CsvDialect dialect;
  if (language == "ru") {
    dialect.separator = ';';
    dialect.decimal_mark = ',';
  }
  if (stored.decimal_mark) {
    dialect.decimal_mark = *stored.decimal_mark;
    // The language's separator may be the new decimal mark: the other of the usual pair.
    if (dialect.separator == dialect.decimal_mark) {
      dialect.separator = dialect.decimal_mark == ',' ? ';' : ',';
    }
  }
  if (stored.separator && *stored.separator != dialect.decimal_mark) {
    dialect.separator = *stored.separator;
  }
  dialect.byte_order_mark = stored.byte_order_mark.value_or(windows_default);
  return dialect;
}

std::string CsvTitle(std::string_view title) {
  std::string out;
  for (size_t i = 0; i < title.size(); ++i) {
    // "- " inside a word, as the grid's two-line titles have it.
    if (title[i] == '-' && i > 0 && title[i - 1] != ' ' && i + 2 < title.size() &&
        title[i + 1] == ' ' && title[i + 2] != ' ') {
      ++i;
      continue;
    }
    out.push_back(title[i]);
  }
  return out;
}

namespace {

// The number a VALUE or T text holds, its digits as they are, with the dialect's decimal mark;
// false (nothing appended) when the text is no number.
bool AppendNumber(std::string& out, std::string_view text, std::string_view decimal_separator,
                  bool temperature, char mark) {
  const std::optional<ParsedNumber> number = ParseNumberText(text, decimal_separator, temperature);
  if (!number) return false;
  const size_t begin = text.find_first_not_of(' ');
  text = text.substr(begin);
  // Digits, signs, the exponent and one separator; anything after them (" °C") is left off.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!decimal_separator.empty() &&
        text.substr(i, decimal_separator.size()) == decimal_separator) {
      out.push_back(mark);
      i += decimal_separator.size();
      continue;
    }
    if (c == '.' || c == ',') {
      out.push_back(mark);
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == 'e' || c == 'E') {
      out.push_back(c);
    } else {
      break;
    }
    ++i;
  }
  return true;
}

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

  const CsvDialect& dialect = grid.csv;
  const char separator = dialect.separator;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  std::string line(dialect.byte_order_mark ? kByteOrderMark : std::string_view());
  const size_t titlesStart = line.size();
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line.push_back(separator);
    std::string title = CsvTitle(columns[i].title);
    // The cells hold bare numbers: the unit goes into the title.
    if (columns[i].kind == CellKind::kTemperature) title += " (°C)";
    AppendCsvField(line, title, separator);
  }
  EndLine(line, titlesStart);
  file.Write(line);

  // The lines of a run of records, appended to out; text is room for a cell before quoting.
  const auto appendLines = [&](std::string_view records, std::string& out, std::string& text) {
    const auto length = static_cast<size_t>(table.File().RecordLength());
    for (size_t at = 0; at < records.size(); at += length) {
      const std::string_view record = records.substr(at, length);
      const size_t start = out.size();
      for (size_t i = 0; i < columns.size(); ++i) {
        const TypedColumn& column = columns[i];
        if (i > 0) out.push_back(separator);
        if (!column.bound) continue;
        if (column.kind == CellKind::kDateTime) {
          const DateTimeCell cell = ReadDateTime(record, column);
          if (cell.value) {
            AppendIsoDateTime(out, *cell.value);
          } else {
            AppendCsvField(out, cell.text, separator);
          }
        } else if (numbers[i]) {
          text.clear();
          AppendCellText(text, record, *column.stored, grid.decimal_separator);
          AppendCsvField(out, text, separator);
        } else if (column.kind == CellKind::kMeasured || column.kind == CellKind::kTemperature) {
          const std::string_view stored = StoredText(record, *column.stored);
          if (!AppendNumber(out, stored, grid.decimal_separator,
                            column.kind == CellKind::kTemperature, dialect.decimal_mark)) {
            AppendCsvField(out, stored, separator);
          }
        } else {
          AppendCsvField(out, StoredText(record, *column.stored), separator);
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
    core.Start(
        [&, later = records.substr(half)] { appendLines(later, second.lines, second.text); });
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
