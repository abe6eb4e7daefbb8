/*
 * Tests that turn a measurement table, seen through a list of grid columns, into tab-separated
 * clipboard text and into a spreadsheet XML file made of a fixed head, a generated Table body and
 * a fixed tail. Each test fills a real table through the fixture's Add, wraps it with Grid, and
 * compares GridAsText, GridAsXml or the chunked StreamGridAsXml with exact strings, with fixture
 * files, or with the Data texts read back by an XML parser. XmlBody strips the fixed parts so that
 * body checks see only the generated lines. The cases cover column order, visibility and width,
 * escaping and dropping of characters, the table's walking order and cursor afterwards, empty or
 * closed tables, and unknown fields.
 */
#include "export/grid_export.h"

#include <gtest/gtest.h>

#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "table/dbf_error.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

// The values follow Row's order: N, NDEV, MODE, CHAN, UNIT, ION, VALUE, T, TIME, DATE, NOTE,
// NNOTE. The grid shows ION before UNIT, so "pH" comes before "мВ" in the expected texts, and
// NNOTE never appears because no column shows it.
const Row kRow{1, 12, 3, 1, "мВ", "pH", "7,05", "25,0", "13:05:09", "14.12.11", "проба 1", ""};

// The fixed head and tail of every spreadsheet, as the file format gives them (CR line ends).
std::string Fixture(const char* name) {
  // Binary mode keeps the CR line ends byte for byte. An unreadable file gives an empty string,
  // which the size checks in FixedHeadAndTail catch.
  std::ifstream in(std::string(IONLOG_EXPORT_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Both strings are read once, at static start-up, and every head and tail comparison below relies
// on them.
const std::string kHead = Fixture("spreadsheet_head.xml");
const std::string kTail = Fixture("spreadsheet_tail.xml");

// The spreadsheet's lines between the fixed head and the fixed tail.
std::string XmlBody(const std::string& xml) {
  // Guards the slicing below: for a short or empty export the start would lie past the end. An
  // empty result makes the body comparison fail instead of throwing.
  if (xml.size() < kHead.size() + kTail.size()) return {};
  // For example, with the 1600-byte head and the 473-byte tail, a 3000-byte file gives the 927
  // bytes that start at offset 1600.
  return xml.substr(kHead.size(), xml.size() - kHead.size() - kTail.size());
}

// Builds one cell line exactly as the exporter writes it: five spaces, a String Data element, the
// NamedCell marker and a lone CR. The text goes in unchanged, so callers pass XML that is already
// escaped.
std::string Cell(const std::string& text) {
  return "     <Cell><Data ss:Type=\"String\">" + text +
         "</Data><NamedCell ss:Name=\"Database\"/></Cell>\r";
}

// Every Data text of the spreadsheet, read back by an XML parser.
std::vector<std::string> ParsedCells(const std::string& xml) {
  QXmlStreamReader reader(QByteArray::fromStdString(xml));
  std::vector<std::string> cells;
  while (!reader.atEnd()) {
    // Only Data start tags are counted. readElementText returns the unescaped text, so "&amp;"
    // comes back as "&", and the results compare with the stored values and not with the escaped
    // bytes.
    if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"Data") {
      cells.push_back(reader.readElementText().toStdString());
    }
  }
  // A parse error ends the loop early. The check reports it without stopping the test, and the
  // cells read before the error are still returned.
  EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  return cells;
}

TEST(SpreadsheetTemplateTest, FixedHeadAndTail) {
  // The sizes fail first and plainly if a fixture file is missing or altered, before the longer
  // content comparisons run.
  ASSERT_EQ(kHead.size(), 1600u);
  ASSERT_EQ(kTail.size(), 473u);
  EXPECT_EQ(kSpreadsheetHead, kHead);
  EXPECT_EQ(kSpreadsheetTail, kTail);
}

using GridExportTest = MeasurementFixture;

TEST_F(GridExportTest, OneRecordByteForByte) {
  Add(kRow);
  const GridSource grid = Grid();

  // Every cell, the last one included, is followed by a TAB, and every line ends in CR LF. The
  // header row holds the column titles in grid order.
  EXPECT_EQ(GridAsText(grid),
            "№ п/п\t№ Прибора\t№ режима измерения\tКанал\tИон\tРезультат измерения\t"
            "Размер- ность\tТемпе- ратура\tВремя\tДата\tПояснения\t\r\n"
            "1\t12\t3\t1\tpH\t7,05\tмВ\t25,0\t13:05:09\t14.12.11\tпроба 1\t\r\n");

  const std::string xml = GridAsXml(grid);
  EXPECT_EQ(xml.substr(0, kHead.size()), kHead);
  EXPECT_TRUE(xml.ends_with(kTail));
  // The counts are 11 visible columns and 2 rows (the header and one record). The Column widths
  // follow the grid, the header row carries style s22, and blank lines are a doubled CR.
  EXPECT_EQ(XmlBody(xml),
            "  <Table ss:ExpandedColumnCount=\"11\" ss:ExpandedRowCount=\"2\" x:FullColumns=\"1\" "
            "x:FullRows=\"1\" ss:StyleID=\"s21\" ss:DefaultRowHeight=\"15\">\r\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"30\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"60\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"75\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"45\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"80\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"80\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"80\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"60\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"55\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"55\"/>\r"
            "   <Column ss:StyleID=\"s21\" ss:Width=\"250\"/>\r"
            "\r"
            "   <Row ss:AutoFitHeight=\"0\" ss:StyleID=\"s22\">\r" +
                Cell("№ п/п") + Cell("№ Прибора") + Cell("№ режима измерения") + Cell("Канал") +
                Cell("Ион") + Cell("Результат измерения") + Cell("Размер- ность") +
                Cell("Темпе- ратура") + Cell("Время") + Cell("Дата") + Cell("Пояснения") +
                "   </Row>\r\r"
                "   <Row ss:AutoFitHeight=\"0\">\r" +
                Cell("1") + Cell("12") + Cell("3") + Cell("1") + Cell("pH") + Cell("7,05") +
                Cell("мВ") + Cell("25,0") + Cell("13:05:09") + Cell("14.12.11") + Cell("проба 1") +
                "   </Row>\r\r"
                "  </Table>\r\r");
  // The spreadsheet uses CR alone throughout, even though the clipboard text uses CR LF.
  EXPECT_EQ(xml.find('\n'), std::string::npos);
  EXPECT_TRUE(xml.ends_with("</Workbook>\r"));
}

// The whole file of a small table, written out beforehand and checked by reading it.
TEST_F(GridExportTest, EveryKindOfTextWholeFile) {
  for (const Row& row : EveryKindOfTextRows()) Add(row);
  const GridSource grid = Grid();

  // The whole expected file for these rows is kept on disk and compared byte for byte.
  const std::string whole = Fixture("spreadsheet_small.xml");
  EXPECT_EQ(GridAsXml(grid), whole);
  // Streamed in pieces of any size, the same bytes.
  for (const size_t piece : {size_t{1}, size_t{3000}}) {
    std::string streamed;
    size_t pieces = 0;
    EXPECT_TRUE(StreamGridAsXml(
        grid,
        [&](std::string_view p) {
          streamed.append(p);
          ++pieces;
        },
        piece));
    EXPECT_EQ(streamed, whole) << piece;
    // More than one call shows that the output really is streamed and not handed over in one call.
    EXPECT_GT(pieces, 1u) << piece;
  }
  // The note's TAB, control byte and stray byte pass into the clipboard unchanged. Trailing blanks
  // are gone: "215,4 " gives "215,4", and the all-blank note gives an empty cell. The zeros that
  // Add leaves blank make row 3 empty except for N.
  EXPECT_EQ(GridAsText(grid),
            "№ п/п\t№ Прибора\t№ режима измерения\tКанал\tИон\tРезультат измерения\t"
            "Размер- ность\tТемпе- ратура\tВремя\tДата\tПояснения\t\r\n"
            "1\t1234\t3\t1\tNa\t215,4\tмВ\t21,60 °C\t13:05:09\t14.12.26\t\t\r\n"
            "2\t1234\t14\t2\tNO3\t1,234E-005\tмг/л\t-0,50 °C\t13:05:12\t14.12.26\t"
            "Проба №2 & <контроль> \"A\" 'b' > 5 °C\t\r\n"
            "3\t\t\t\t\t\t\t\t\t\t\t\r\n"
            "99999\t7\t48\t5\tK\t7\tpX\t25 °C\t23:59:59\t31.12.99\t"
            "tab\there \xF0\x9F\x98\x80 ctl\x01 bad\xFF end\t\r\n");
}

TEST_F(GridExportTest, HiddenMovedAndWidenedColumns) {
  Add(kRow);
  std::vector<GridColumn> columns = InitialColumns();
  columns[1].visible = false;                                         // NDEV
  columns[10].width = 300;                                            // NOTE, widened ...
  // After the rotation NOTE is first, followed by N, NDEV, MODE and the rest in their old order.
  std::rotate(columns.begin(), columns.begin() + 10, columns.end());  // ... and moved first
  columns.resize(4);  // NOTE, N, (NDEV hidden), MODE
  const GridSource grid = Grid(columns);

  // The hidden NDEV column is left out of both the header and the data, not written as an empty
  // cell.
  EXPECT_EQ(GridAsText(grid), "Пояснения\t№ п/п\t№ режима измерения\t\r\nпроба 1\t1\t3\t\r\n");
  const std::string body = XmlBody(GridAsXml(grid));
  // The column count counts visible columns only, so it is 3 of the 4 entries.
  EXPECT_NE(body.find("ss:ExpandedColumnCount=\"3\" ss:ExpandedRowCount=\"2\""), std::string::npos);
  // The widths come from the entries themselves, so the widened 300 is used and NDEV's 60 is
  // absent.
  EXPECT_NE(body.find("\r   <Column ss:StyleID=\"s21\" ss:Width=\"300\"/>\r"
                      "   <Column ss:StyleID=\"s21\" ss:Width=\"30\"/>\r"
                      "   <Column ss:StyleID=\"s21\" ss:Width=\"75\"/>\r\r"),
            std::string::npos);
  EXPECT_EQ(
      ParsedCells(GridAsXml(grid)),
      (std::vector<std::string>{"Пояснения", "№ п/п", "№ режима измерения", "проба 1", "1", "3"}));
}

TEST_F(GridExportTest, NoteTextsInBothFormats) {
  // The clipboard keeps each note's bytes unchanged. In the XML, &, < and > are escaped while
  // quotes are not, TAB is kept, other control bytes are dropped, each of the two invalid bytes
  // after "bad" becomes the same three bytes with "(" kept, and the three-byte sequence after
  // "nonchar" is dropped.
  const struct {
    std::string note;
    std::string clipboard;  // the note's cell in the clipboard text
    std::string xml;        // its Data text in the spreadsheet file
  } cases[] = {
      {"a&b<c>d \"q\"", "a&b<c>d \"q\"", "a&amp;b&lt;c&gt;d \"q\""},
      {"x\ty", "x\ty", "x\ty"},
      {"bell\x07here\x1F", "bell\x07here\x1F", "bellhere"},
      {"bad\xFF\xC3(", "bad\xFF\xC3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"nonchar\xEF\xBF\xBF.", "nonchar\xEF\xBF\xBF.", "nonchar."},
      {"", "", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    // Only NOTE is shown. N and NNOTE get the case number so the records differ, and the
    // empty-note case still makes a row.
    Add({n, 0, 0, 0, "", "", "", "", "", "", c.note, std::to_string(n)});
  }

  // A grid with NOTE as its only column.
  const GridSource grid = Grid({InitialColumns()[10]});

  std::string text = "Пояснения\t\r\n";
  for (const auto& c : cases) text += c.clipboard + "\t\r\n";
  EXPECT_EQ(GridAsText(grid), text);

  const std::string xml = GridAsXml(grid);
  // One header cell plus one cell per case: the empty note still gives a Data element.
  EXPECT_EQ(ParsedCells(xml).size(), 1 + std::size(cases));
  const std::string body = XmlBody(xml);
  std::string rows;
  for (const auto& c : cases)
    rows += "   <Row ss:AutoFitHeight=\"0\">\r" + Cell(c.xml) + "   </Row>\r\r";
  EXPECT_NE(body.find(rows), std::string::npos) << body;
}

TEST_F(GridExportTest, EmptyValuesGiveEmptyCells) {
  Add({5, 0, 0, 0, "", "", "", "", "", "", "", ""});
  const GridSource grid = Grid();
  const std::string text = GridAsText(grid);
  // N = 5 is followed by ten empty cells, so the line ends in 11 TABs before CR LF.
  EXPECT_TRUE(text.ends_with("\r\n5\t\t\t\t\t\t\t\t\t\t\t\r\n")) << text;
  std::vector<std::string> cells = ParsedCells(GridAsXml(grid));
  // 22 = 11 header cells + 11 data cells. Index 11 is the first data cell.
  ASSERT_EQ(cells.size(), 22u);
  EXPECT_EQ(cells[11], "5");
  EXPECT_TRUE(std::all_of(cells.begin() + 12, cells.end(), [](auto& s) { return s.empty(); }));
}

TEST_F(GridExportTest, ManyRowsMakeWellFormedXmlInTableOrder) {
  for (int n = 1; n <= 5; ++n) {
    // Each note holds "<&>" to be escaped and a control byte to be dropped, which the parsed texts
    // check.
    Add({n, 7, 2, n, "мВ", "Na", std::to_string(n) + ",5", "", "", "",
         "<&>\x01" + std::to_string(n), ""});
  }
  // Moves the cursor to the last record before exporting, so the cursor checks after the export
  // mean something.
  table_.Last();
  const std::vector<std::string> cells = ParsedCells(GridAsXml(Grid()));
  // 66 = 11 columns × 6 rows (header + five records). Row n's N is at index 11·n and its NOTE at
  // 11·n + 10.
  ASSERT_EQ(cells.size(), 66u);
  for (int n = 1; n <= 5; ++n) {
    EXPECT_EQ(cells[11 * n], std::to_string(n));
    EXPECT_EQ(cells[11 * n + 10], "<&>" + std::to_string(n));
  }
  // After the export the cursor is on the first record of the walking order, not where Last left
  // it, and the controls are enabled again.
  EXPECT_EQ(table_.RecNo(), 1u);
  EXPECT_FALSE(table_.ControlsDisabled());
}

// Rows come in the table's walking order, an index's when one is selected, and a row still in
// editing is posted and exported.
TEST_F(GridExportTest, RowsInTheTablesOrder) {
  table_.CreateKeyIndex();
  std::int64_t n = 0;
  for (const char* value : {"3", "1", "2"}) Add({++n, 0, 0, 0, "", "", value, "", "", "", "", ""});
  // Record 4 is appended but not posted, so it is still being edited when the export starts.
  table_.Append();
  table_.FieldByName("N").SetAsInteger(4);
  table_.FieldByName("VALUE").SetAsText("0");
  const GridSource grid = Grid({InitialColumns()[0], InitialColumns()[5]});

  // Without a selected index the rows come out in record order, and the edited record 4 is
  // included.
  EXPECT_EQ(GridAsText(grid),
            "№ п/п\tРезультат измерения\t\r\n1\t3\t\r\n2\t1\t\r\n3\t2\t\r\n4\t0\t\r\n");
  table_.SelectIndexByKeyFields(table::kKeyExpression);
  // With the key index selected these rows come out sorted by VALUE: 0, 1, 2, 3.
  EXPECT_EQ(GridAsText(grid),
            "№ п/п\tРезультат измерения\t\r\n4\t0\t\r\n2\t1\t\r\n3\t2\t\r\n1\t3\t\r\n");
  EXPECT_EQ(ParsedCells(GridAsXml(grid)),
            (std::vector<std::string>{"№ п/п", "Результат измерения", "4", "0", "2", "1", "3", "2",
                                      "1", "3"}));
  EXPECT_EQ(table_.RecNo(), 4u);  // the first row in key order
}

TEST_F(GridExportTest, NoDataGivesNothing) {
  std::vector<bool> shown;
  // Records every call of the show callback. The last check shows it is never called when there is
  // nothing to export.
  const auto show = [&](bool v) { shown.push_back(v); };
  EXPECT_EQ(GridAsText(Grid(), show), "");  // open, no rows
  EXPECT_EQ(GridAsXml(Grid()), "");
  Add(kRow);
  table_.Close();
  EXPECT_EQ(GridAsText(Grid(), show), "");
  EXPECT_EQ(GridAsXml(Grid()), "");
  // A null table pointer is treated like a table with no rows: empty output and no exception.
  EXPECT_EQ(GridAsText(GridSource{InitialColumns(), nullptr, ","}, show), "");
  EXPECT_EQ(GridAsXml(GridSource{InitialColumns(), nullptr, ","}), "");
  EXPECT_TRUE(shown.empty());
}

TEST_F(GridExportTest, UnknownFieldStopsTheCopyAndRestoresTheGrid) {
  Add(kRow);
  Add({2, 12, 3, 1, "мВ", "pH", "7,10", "25,0", "13:05:12", "14.12.11", "", ""});
  std::vector<GridColumn> columns = InitialColumns();
  // The fields are visible, title, width, field name, bound. This column is unbound and names a
  // field the table lacks.
  columns.insert(columns.begin() + 1, GridColumn{true, "Extra", 40, "XYZ", false});
  table_.Last();

  std::vector<bool> shown;
  try {
    // The clipboard copy looks up even the unbound column's field, so it throws. The show callback
    // still gets false and then true, and the cursor ends on record 1.
    GridAsText(Grid(columns), [&](bool v) { shown.push_back(v); });
    FAIL() << "no error";
  } catch (const table::EDbfError& e) {
    EXPECT_STREQ(e.what(), "Field not found : \"XYZ\"");
  }
  EXPECT_EQ(shown, (std::vector<bool>{false, true}));
  EXPECT_EQ(table_.RecNo(), 1u);

  // Unbound in the spreadsheet: a Column line and a header cell, no data cells.
  const std::string xml = GridAsXml(Grid(columns));
  EXPECT_NE(xml.find("ss:ExpandedColumnCount=\"12\""), std::string::npos);
  // 12 header cells and 11 data cells for each of the 2 records, because the unbound column gets
  // no data cell.
  EXPECT_EQ(ParsedCells(xml).size(), 12u + 2 * 11u);

  // Bound to a field the table lacks: the build fails, the table is left as it was.
  columns[1].bound = true;
  table_.Last();
  // Bound, the missing field makes the spreadsheet build throw as well. The controls are enabled
  // again and the cursor is back on record 1.
  EXPECT_THROW(GridAsXml(Grid(columns)), table::EDbfError);
  EXPECT_FALSE(table_.ControlsDisabled());
  EXPECT_EQ(table_.RecNo(), 1u);
}

}  // namespace
}  // namespace ionlog::exporting
