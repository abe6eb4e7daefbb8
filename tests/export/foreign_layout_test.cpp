// Every export type over a table another program made: its fields in another order and of other
// widths than the program's own (an extra field first, NOTE shorter and ahead of N, N wider,
// UNIT shorter, DATE before TIME, TIME wide enough for a long run of digits).

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "export/csv_export.h"
#include "export/grid_export.h"
#include "export/xlsx_export.h"
#include "table/dbf_file.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

// Binary read, as in the CSV test, so line ends and the mark are compared as bytes.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ForeignLayoutTest : public MeasurementFixture {
 protected:
  // table_ is opened on the foreign file, so Add and Grid in every test work on its layout.
  void SetUp() override {
    path_ = temp_.Path() / "FOREIGN.DBF";
    table::DbfFile::Create(path_, table::TableLevel::kDbase3,
                           {{"EXTRA", 'C', 7, 0},
                            {"NOTE", 'C', 20, 0},
                            {"N", 'N', 10, 0},
                            {"NDEV", 'N', 5, 0},
                            {"MODE", 'N', 5, 0},
                            {"CHAN", 'N', 5, 0},
                            {"UNIT", 'C', 10, 0},
                            {"ION", 'C', 25, 0},
                            {"VALUE", 'C', 25, 0},
                            {"T", 'C', 25, 0},
                            {"DATE", 'C', 8, 0},
                            {"TIME", 'C', 20, 0},
                            {"NNOTE", 'C', 5, 0}},
                           "");
    table_.Open(path_);
    // The first record sets only EXTRA, which no grid column shows, so every export begins with an
    // all-empty row.
    table_.Append();
    table_.FieldByName("EXTRA").SetAsText("zzzzzzz");
    table_.Post();
    // The note is cut to its 20 bytes: "Проба, \"дли" is 19, the next letter would need 2.
    Add({1234567, 12, 3, 1, "мВ", "pH", "7,05", "25,00 °C", "13:05:09", "14.12.26",
         "Проба, \"длинная\" заметка", ""});
    // A run of digits in TIME that no int holds.
    Add({99999999, 0, 0, 0, "", "", "  -- ", "", "99999999999999:00:00", "14.12.26", "", ""});
  }
};

// Clipboard text keeps the grid titles as they are, hyphens included, puts a tab after every cell
// (the last one too) and ends lines with CR LF. Values are not converted: "7,05", "25,00 °C", and
// time and date in separate columns. The note is cut to NOTE's 20 bytes.
TEST_F(ForeignLayoutTest, ClipboardText) {
  EXPECT_EQ(GridAsText(Grid()),
            "№ п/п\t№ Прибора\t№ режима измерения\tКанал\tИон\tРезультат измерения\t"
            "Размер- ность\tТемпе- ратура\tВремя\tДата\tПояснения\t\r\n"
            "\t\t\t\t\t\t\t\t\t\t\t\r\n"
            "1234567\t12\t3\t1\tpH\t7,05\tмВ\t25,00 °C\t13:05:09\t14.12.26\tПроба, \"дли\t\r\n"
            "99999999\t\t\t\t\t  --\t\t\t99999999999999:00:00\t14.12.26\t\t\r\n");
}

// CSV converts numbers as it does for the program's own layout. The overlong TIME of row 2 is no
// valid time, so the raw "date time" text is kept.
TEST_F(ForeignLayoutTest, Csv) {
  const fs::path target = temp_.Path() / "report.csv";
  WriteCsv(Grid(), target);
  EXPECT_EQ(Read(target),
            "\xEF\xBB\xBF"
            "№ п/п,№ Прибора,№ режима измерения,Канал,Ион,Результат измерения,Размерность,"
            "Температура (°C),Дата и время,Пояснения\r\n"
            ",,,,,,,,,\r\n"
            "1234567,12,3,1,pH,7.05,мВ,25.00,2026-12-14T13:05:09,\"Проба, \"\"дли\"\r\n"
            "99999999,,,,,  --,,,14.12.26 99999999999999:00:00,\r\n");
}

// Every cell is typed String. The counts give 11 columns and 4 rows (the header plus three
// records), and the search starts at the end of the header row, so the three rows must follow it
// directly and close the table.
TEST_F(ForeignLayoutTest, SpreadsheetRows) {
  const std::string xml = GridAsXml(Grid());
  const auto cell = [](const std::string& text) {
    return "     <Cell><Data ss:Type=\"String\">" + text +
           "</Data><NamedCell ss:Name=\"Database\"/></Cell>\r";
  };
  const auto row = [&](const std::vector<std::string>& cells) {
    std::string r = "   <Row ss:AutoFitHeight=\"0\">\r";
    for (const auto& c : cells) r += cell(c);
    return r + "   </Row>\r\r";
  };
  EXPECT_NE(xml.find("ss:ExpandedColumnCount=\"11\" ss:ExpandedRowCount=\"4\""), std::string::npos);
  const std::string rows =
      row({"", "", "", "", "", "", "", "", "", "", ""}) +
      row({"1234567", "12", "3", "1", "pH", "7,05", "мВ", "25,00 °C", "13:05:09", "14.12.26",
           "Проба, \"дли"}) +
      row({"99999999", "", "", "", "", "  --", "", "", "99999999999999:00:00", "14.12.26", ""}) +
      "  </Table>\r\r";
  EXPECT_NE(xml.find("   </Row>\r\r" + rows), std::string::npos) << xml;
}

// Same pipe reader as in the CSV read-back test, here for the workbook script, which prints one
// line per sheet, filter, width and cell.
std::string ReadBack(const fs::path& workbook) {
  const std::string command =
      "'" IONLOG_PYTHON3 "' '" IONLOG_READ_WORKBOOK "' '" + workbook.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return "popen failed";
  std::string out;
  std::array<char, 4096> buffer;
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

TEST_F(ForeignLayoutTest, WorkbookCells) {
  const fs::path target = temp_.Path() / "report.xlsx";
  WriteWorkbook(Grid(), target);
  const std::string cells = ReadBack(target);
  // The sheet takes its name from the table file's stem.
  EXPECT_NE(cells.find("sheets ['FOREIGN']\n"), std::string::npos) << cells;
  // The filter spans ten columns, because time and date share one, and four rows.
  EXPECT_NE(cells.find("filter A1:J4\n"
                       "width A 4.29\n"),
            std::string::npos)
      << cells;
  // Each line gives the cell, its type, its number format and its value. Counts are stored as
  // integers, the result as a float with two decimals, and the temperature as an integer with a °C
  // format. Date and time form one datetime. "  --" and the joined text with the overlong time
  // stay strings.
  EXPECT_NE(cells.find("J1 str General bold 'Пояснения'\n"
                       "A3 int General 1234567\n"
                       "B3 int General 12\n"
                       "C3 int General 3\n"
                       "D3 int General 1\n"
                       "E3 str General 'pH'\n"
                       "F3 float 0.00 7.05\n"
                       "G3 str General 'мВ'\n"
                       "H3 int 0.00 \"°C\" 25\n"
                       "I3 datetime yyyy-mm-dd hh:mm:ss '2026-12-14T13:05:09'\n"
                       "J3 str General 'Проба, \"дли'\n"
                       "A4 int General 99999999\n"
                       "F4 str General '  --'\n"
                       "I4 str General '14.12.26 99999999999999:00:00'\n"),
            std::string::npos)
      << cells;
}

}  // namespace
}  // namespace ionlog::exporting
