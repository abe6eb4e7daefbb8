/*
 * Builds two exports of the grid from the table's record images: the tab-separated clipboard text
 * and the XML spreadsheet, which is streamed to a writer in pieces. Both look up their cell fields
 * first, so a missing field throws before any row is read. Both then walk the rows through
 * ForEachRecord and append each cell's text. RAII guards declared before the walk hide the grid or
 * pause the table's display and return the table to its first row, and their destructors run after
 * the walk even when it throws. GridAsXml collects the streamed pieces into one string.
 */
#include "export/grid_export.h"

#include <cstdint>

#include "export/cell_text.h"
#include "export/table_rows.h"
#include "export/xml_text.h"

namespace ionlog::exporting {

// The fixed text before the Table element: namespaces, window settings, a default style, a
// text-format style s21, a bold text-format style s22, a named range and the worksheet's opening
// tag. Every line ends in CR alone.
const std::string_view kSpreadsheetHead =
    "<?xml version=\"1.0\"?>\r"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\r"
    " xmlns:o=\"urn:schemas-microsoft-com:office:office\"\r"
    " xmlns:x=\"urn:schemas-microsoft-com:office:excel\"\r"
    " xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"\r"
    " xmlns:html=\"http://www.w3.org/TR/REC-html40\">\r"
    " <DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">\r"
    "  </DocumentProperties>\r"
    " <OfficeDocumentSettings xmlns=\"urn:schemas-microsoft-com:office:office\">\r"
    "  <DownloadComponents/>\r"
    "  <LocationOfComponents HRef=\"/\"/>\r"
    " </OfficeDocumentSettings>\r"
    " <ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">\r"
    "  <WindowHeight>10740</WindowHeight>\r"
    "  <WindowWidth>21000</WindowWidth>\r"
    "  <WindowTopX>240</WindowTopX>\r"
    "  <WindowTopY>60</WindowTopY>\r"
    "  <RefModeR1C1/>\r"
    "  <ProtectStructure>False</ProtectStructure>\r"
    "  <ProtectWindows>False</ProtectWindows>\r"
    " </ExcelWorkbook>\r"
    " <Styles>\r"
    "  <Style ss:ID=\"Default\" ss:Name=\"Normal\">\r"
    "   <Alignment ss:Vertical=\"Bottom\"/>\r"
    "   <Borders/>\r"
    "   <Font ss:FontName=\"Arial Unicode MS\" x:CharSet=\"204\" ss:Size=\"11\" />\r"
    "   <Interior/>\r"
    "   <NumberFormat/>\r"
    "   <Protection/>\r"
    "  </Style>\r"
    "  <Style ss:ID=\"s21\">\r"
    "   <Alignment ss:Vertical=\"Bottom\"/>\r"
    "   <Font ss:FontName=\"Arial Unicode MS\" x:CharSet=\"204\" ss:Size=\"11\"/>\r"
    "   <NumberFormat ss:Format=\"@\"/>\r"
    "  </Style>\r"
    "  <Style ss:ID=\"s22\">\r"
    "   <Alignment ss:Vertical=\"Bottom\"/>\r"
    "   <Font ss:FontName=\"Arial Unicode MS\" x:CharSet=\"204\" ss:Size=\"11\" ss:Bold=\"1\"/>\r"
    "   <NumberFormat ss:Format=\"@\"/>\r"
    "  </Style>\r"
    " </Styles>\r"
    " <Names>\r"
    "  <NamedRange ss:Name=\"Database\" ss:RefersTo=\"='VARNOK ION'!R1C1:R18C13\"/>\r"
    " </Names>\r"
    " <Worksheet ss:Name=\"VARNOK ION\">\r"
    "\r";

// The fixed text after the Table element, closing the worksheet and the workbook.
const std::string_view kSpreadsheetTail =
    "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">\r"
    "   <PageSetup>\r"
    "    <PageMargins x:Bottom=\"0.98\" x:Left=\"0.79\" x:Right=\"0.79\" x:Top=\"0.98\"/>\r"
    "   </PageSetup>\r"
    "   <Unsynced/>\r"
    "   <Selected/>\r"
    "   <Panes>\r"
    "    <Pane>\r"
    "     <Number>3</Number>\r"
    "     <ActiveRow>28</ActiveRow>\r"
    "     <ActiveCol>4</ActiveCol>\r"
    "    </Pane>\r"
    "   </Panes>\r"
    "   <ProtectObjects>False</ProtectObjects>\r"
    "   <ProtectScenarios>False</ProtectScenarios>\r"
    "  </WorksheetOptions>\r"
    " </Worksheet>\r"
    "</Workbook>\r";

namespace {

// Puts the table back on its first row when the walk is over, also when it failed; an error
// while doing so after a failure must not hide the first one.
class FirstRowGuard {
 public:
  explicit FirstRowGuard(table::MeasurementTable& table) : table_(table) {}
  FirstRowGuard(const FirstRowGuard&) = delete;
  FirstRowGuard& operator=(const FirstRowGuard&) = delete;
  // This only runs when Finish was not reached, meaning the walk threw. Any exception from First
  // is swallowed here, so the caller still sees the error that was already in flight.
  ~FirstRowGuard() {
    if (done_) return;
    try {
      table_.First();
    } catch (...) {
    }
  }
  // On success First runs outside any catch, so its own error reaches the caller. Setting done_
  // keeps the destructor from calling First a second time.
  void Finish() {
    table_.First();
    done_ = true;
  }

 private:
  table::MeasurementTable& table_;
  bool done_ = false;
};

// Disables the table's controls for the guard's lifetime, which pauses display updates while the
// walk moves through rows. EnableControls runs in the destructor, even when the walk throws.
class PauseDisplay {
 public:
  explicit PauseDisplay(table::MeasurementTable& table) : table_(table) {
    table_.DisableControls();
  }
  PauseDisplay(const PauseDisplay&) = delete;
  PauseDisplay& operator=(const PauseDisplay&) = delete;
  ~PauseDisplay() { table_.EnableControls(); }

 private:
  table::MeasurementTable& table_;
};

// Calls show(false) when constructed and show(true) when destroyed, and does nothing when show is
// empty.
class HideGrid {
 public:
  explicit HideGrid(const std::function<void(bool)>& show) : show_(show) {
    if (show_) show_(false);
  }
  HideGrid(const HideGrid&) = delete;
  HideGrid& operator=(const HideGrid&) = delete;
  ~HideGrid() {
    if (show_) show_(true);
  }

 private:
  // Holds only a reference, so the function passed in must outlive the guard.
  const std::function<void(bool)>& show_;
};

// Every cell is written as a String tied to the Database named cell; numbers are strings too, and
// the columns carry the text style s21.
constexpr std::string_view kCellStart = "     <Cell><Data ss:Type=\"String\">";
constexpr std::string_view kCellEnd = "</Data><NamedCell ss:Name=\"Database\"/></Cell>\r";

// AppendXmlText escapes the text between the fixed start and end of the cell.
void AppendCell(std::string& xml, std::string_view text) {
  xml.append(kCellStart);
  AppendXmlText(xml, text);
  xml.append(kCellEnd);
}

// The fields of the columns that have cells, in column order: the visible ones and, with
// bound_only, only those bound to a field. "Field not found : ..." for one the table lacks.
std::vector<const table::DbfField*> CellFields(const GridSource& grid, bool bound_only) {
  std::vector<const table::DbfField*> fields;
  for (const GridColumn& column : grid.columns) {
    if (!column.visible || (bound_only && !column.bound)) continue;
    // FieldByName throws "Field not found" for a field the table lacks, which ends the export
    // before anything is read or written.
    fields.push_back(&grid.table->FieldByName(column.field_name).Definition());
  }
  return fields;
}

// The clipboard text is handed over whole; its room is reserved once, from the size of the
// first rows, so it is not copied as it grows.
constexpr std::uint32_t kSampleRows = 256;

// Does nothing unless the table has more rows than the sample. Example: a 100-byte header and 256
// rows giving 25,700 bytes make per_row 100. With 10,000 rows the reserve is then 25,700 + 112 ×
// 9,744 + 4,096 = 1,121,124 bytes: an eighth more per row as slack, plus 4 KiB.
void ReserveFromSample(std::string& text, size_t header, std::uint32_t rows) {
  if (rows <= kSampleRows) return;
  const size_t per_row = (text.size() - header) / kSampleRows;
  text.reserve(text.size() + (per_row + per_row / 8) * (rows - kSampleRows) + 4096);
}

}  // namespace

bool GridHasData(const GridSource& grid) {
  return grid.table != nullptr && grid.table->IsOpen() && grid.table->RecordCount() > 0;
}

std::string GridAsText(const GridSource& grid, const std::function<void(bool)>& show_grid) {
  if (!GridHasData(grid)) return {};
  table::MeasurementTable& table = *grid.table;
  // hidden is declared before first_row, so on exit the table is back on its first row before the
  // grid is shown again.
  HideGrid hidden(show_grid);
  FirstRowGuard first_row(table);
  // With bound_only false every visible column gets a cell, so each row lines up with the header
  // line's titles.
  const std::vector<const table::DbfField*> fields = CellFields(grid, false);

  std::string text;
  for (const GridColumn& column : grid.columns) {
    // Each title, like each cell, is followed by a TAB, so every line ends in TAB before CR LF.
    if (column.visible) text.append(column.title).push_back('\t');
  }
  text.append("\r\n");

  // The header's length lets ReserveFromSample measure only the bytes of the rows.
  const size_t header = text.size();
  const std::uint32_t rows = table.RecordCount();
  std::uint32_t done = 0;
  ForEachRecord(table, [&](std::string_view record) {
    for (const table::DbfField* field : fields) {
      AppendCellText(text, record, *field, grid.decimal_separator);
      text.push_back('\t');
    }
    text.append("\r\n");
    // Checked with ==, so the reserve happens exactly once, at the 256th row.
    if (++done == kSampleRows) ReserveFromSample(text, header, rows);
  });
  // Finish runs before the text is returned, so an error from First reaches the caller instead of
  // a result.
  first_row.Finish();
  return text;
}

bool StreamGridAsXml(const GridSource& grid, const std::function<void(std::string_view)>& write,
                     size_t piece_bytes) {
  if (!GridHasData(grid)) return false;
  table::MeasurementTable& table = *grid.table;
  // paused is declared first and so destroyed last: the table returns to its first row while its
  // controls are still disabled.
  PauseDisplay paused(table);
  FirstRowGuard first_row(table);
  // With bound_only true, data rows hold cells only for the visible columns that are bound to a
  // field.
  const std::vector<const table::DbfField*> fields = CellFields(grid, true);

  int visible_columns = 0;
  for (const GridColumn& column : grid.columns) visible_columns += column.visible ? 1 : 0;

  std::string xml;
  // Room for a piece plus 64 KiB, so a piece that runs past piece_bytes by one row seldom
  // reallocates.
  xml.reserve(piece_bytes + (64 << 10));
  // ExpandedRowCount counts the title row as RecordCount + 1. It is widened to 64 bits, so
  // 4,294,967,295 records give 4,294,967,296 rather than wrapping to 0.
  xml.append(kSpreadsheetHead)
      .append("  <Table ss:ExpandedColumnCount=\"")
      .append(std::to_string(visible_columns))
      .append("\" ss:ExpandedRowCount=\"")
      .append(std::to_string(std::uint64_t{table.RecordCount()} + 1))
      .append(
          "\" x:FullColumns=\"1\" x:FullRows=\"1\" ss:StyleID=\"s21\" "
          "ss:DefaultRowHeight=\"15\">\r\r");
  for (const GridColumn& column : grid.columns) {
    if (!column.visible) continue;
    xml.append("   <Column ss:StyleID=\"s21\" ss:Width=\"")
        .append(std::to_string(column.width))
        .append("\"/>\r");
  }
  // The title row uses the bold style s22.
  xml.append("\r   <Row ss:AutoFitHeight=\"0\" ss:StyleID=\"s22\">\r");
  for (const GridColumn& column : grid.columns) {
    if (column.visible) AppendCell(xml, column.title);
  }
  xml.append("   </Row>\r\r");

  // Reused for every number cell, so it keeps its capacity across rows.
  std::string number;  // a number's text, before it is escaped like any other
  ForEachRecord(table, [&](std::string_view record) {
    xml.append("   <Row ss:AutoFitHeight=\"0\">\r");
    for (const table::DbfField* field : fields) {
      xml.append(kCellStart);
      // Number fields go through AppendCellText to get the locale's decimal separator; other
      // fields are written as StoredText returns them.
      if (table::IsNumberField(*field)) {
        number.clear();
        AppendCellText(number, record, *field, grid.decimal_separator);
        AppendXmlText(xml, number);
      } else {
        AppendXmlText(xml, StoredText(record, *field));
      }
      xml.append(kCellEnd);
    }
    xml.append("   </Row>\r\r");
    // Checked only after a whole row, so a row is never split and a piece may exceed piece_bytes
    // by up to one row.
    if (xml.size() >= piece_bytes) {
      write(xml);
      xml.clear();
    }
  });
  xml.append("  </Table>\r\r").append(kSpreadsheetTail);
  // Finish comes before the last write, so an error from First stops the stream before its closing
  // piece.
  first_row.Finish();
  write(xml);
  return true;
}

std::string GridAsXml(const GridSource& grid) {
  std::string xml;
  // The result is empty when StreamGridAsXml returns false, because write is then never called.
  StreamGridAsXml(grid, [&](std::string_view piece) { xml.append(piece); });
  return xml;
}

}  // namespace ionlog::exporting
