/*
 * Tests the CSV export: AppendCsvField quoting, CsvTitle joining hyphenated titles, and WriteCsv
 * writing a grid of measurement rows. MeasurementFixture's Add puts rows into its table, Grid
 * builds a GridSource from columns (InitialColumns by default), and WriteCsv writes the file at
 * Target in the fixture's temp folder. Each test compares the whole file byte for byte. The cases
 * cover both dialects, column order and visibility, a lone empty cell, many rows in file order and
 * key order, an empty table and an unwritable folder.
 */
#include "export/csv_export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "settings/file_error.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

// Reading in binary keeps CR LF pairs and the leading byte order mark intact for the byte-for-byte
// comparison.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A field is quoted when it holds the separator, a quote, CR or LF, and inner quotes are doubled.
// With the default comma, tab and semicolon stay bare, blanks at either end are kept unquoted and
// Cyrillic passes unchanged.
TEST(CsvFieldTest, QuotedOnlyWhenNeeded) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {" 7.05 ", " 7.05 "},  // blanks belong to the value
      {"7,05", "\"7,05\""},
      {"he said \"go\"", "\"he said \"\"go\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {"cr\ronly", "\"cr\ronly\""},
      {"tab\tand;semicolon", "tab\tand;semicolon"},
      {"Проба", "Проба"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendCsvField(out, c.text);
    EXPECT_EQ(out, c.field) << c.text;
  }
  std::string out;
  AppendCsvField(out, "7,05;8", ';');
  EXPECT_EQ(out, "\"7,05;8\"");
}

// A hyphen followed by a blank is dropped together with the blank, joining the word. " - " between
// blanks, a trailing hyphen and a hyphen with no blank after it all stay.
TEST(CsvTitleTest, LineBreakHyphensJoined) {
  EXPECT_EQ(CsvTitle("Размер- ность"), "Размерность");
  EXPECT_EQ(CsvTitle("Темпе- ратура"), "Температура");
  EXPECT_EQ(CsvTitle("№ п/п"), "№ п/п");
  EXPECT_EQ(CsvTitle("pH - mV"), "pH - mV");
  EXPECT_EQ(CsvTitle("end-"), "end-");
  EXPECT_EQ(CsvTitle("self-made"), "self-made");
}

class CsvExportTest : public MeasurementFixture {
 protected:
  fs::path Target() const { return temp_.Path() / "report.csv"; }
};

// In the default dialect the file opens with the byte order mark and uses comma separators,
// decimal points and CR LF. "7,05" becomes 7.05, and "25,00 °C" becomes 25.00, with the unit moved
// into the title. Time and date join into "2026-12-14T13:05:09". An impossible time, 25:00:00,
// keeps the raw "date time" text, and zero numbers in row 3 give empty cells.
TEST_F(CsvExportTest, WholeFileInTheDefaultDialect) {
  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "25,00 °C", "13:05:09", "14.12.26", "Проба, \"первая\"",
       ""});
  Add({2, 12, 3, 1, "мВ", "pH", "1,234E+005", "", "", "", "две\r\nстроки", ""});
  Add({3, 0, 0, 0, "", "", "  -- ", "", "25:00:00", "14.12.26", "", ""});
  WriteCsv(Grid(), Target());
  EXPECT_EQ(Read(Target()),
            "\xEF\xBB\xBF"
            "№ п/п,№ Прибора,№ режима измерения,Канал,Ион,Результат измерения,Размерность,"
            "Температура (°C),Дата и время,Пояснения\r\n"
            "1,12,3,1,pH,7.05,мВ,25.00,2026-12-14T13:05:09,\"Проба, \"\"первая\"\"\"\r\n"
            "2,12,3,1,pH,1.234E+005,мВ,,,\"две\r\nстроки\"\r\n"
            "3,,,,,  --,,,14.12.26 25:00:00,\r\n");  // the table trims trailing blanks
  // Afterwards the table is on record 1 again and its controls are enabled.
  EXPECT_EQ(table_.RecNo(), 1u);
  EXPECT_FALSE(table_.ControlsDisabled());
}

// The output follows the grid: the note column swapped to the front comes first and hidden columns
// are left out. The hidden DATE still feeds the joined date-and-time cell, which takes its title
// from date_time_title and stands at the visible TIME column. The added column names no field of
// the table and gives an empty cell.
TEST_F(CsvExportTest, FollowsTheGridsColumnsAndTitles) {
  Add({7, 1, 2, 3, "pH", "Na", "4.00", "20.00 °C", "08:00:00", "01.02.26", "x", ""});
  auto columns = InitialColumns();
  std::swap(columns[0], columns[10]);
  columns[1].visible = columns[2].visible = columns[3].visible = columns[4].visible = false;
  columns[5].visible = columns[6].visible = columns[7].visible = false;
  columns[9].visible = false;  // DATE hidden still gives the date
  columns.push_back({true, "Чужое", 40, "OTHER", false});
  GridSource grid = Grid(columns);
  grid.date_time_title = "Date and time";
  WriteCsv(grid, Target());
  EXPECT_EQ(Read(Target()),
            "\xEF\xBB\xBFПояснения,Date and time,№ п/п,Чужое\r\nx,2026-02-01T08:00:00,7,\r\n");
}

// Russian dialect without the mark: ";" between fields, decimal commas.
TEST_F(CsvExportTest, RussianDialectWithoutByteOrderMark) {
  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "25,00 °C", "13:05:09", "14.12.26", "a;b", ""});
  GridSource grid = Grid();
  // The braces set separator, decimal mark and byte order mark. Values keep their commas, and
  // "a;b" is quoted because it now holds the separator.
  grid.csv = {';', ',', false};
  WriteCsv(grid, Target());
  EXPECT_EQ(Read(Target()),
            "№ п/п;№ Прибора;№ режима измерения;Канал;Ион;Результат измерения;Размерность;"
            "Температура (°C);Дата и время;Пояснения\r\n"
            "1;12;3;1;pH;7,05;мВ;25,00;2026-12-14T13:05:09;\"a;b\"\r\n");
}

// A line of one empty cell would read as no row at all.
TEST_F(CsvExportTest, OneEmptyCellIsQuoted) {
  // With only the note column, row 1 would be an empty line, so it is written as "". Once the
  // title is cleared the header is quoted too, and a hidden second column does not count as a
  // cell.
  Add({1, 0, 0, 0, "", "", "", "", "", "", "", ""});
  Add({2, 0, 0, 0, "", "", "", "", "", "", "x", ""});
  GridColumn note = InitialColumns()[10];
  WriteCsv(Grid({note}), Target());
  EXPECT_EQ(Read(Target()), "\xEF\xBB\xBFПояснения\r\n\"\"\r\nx\r\n");
  note.title.clear();
  WriteCsv(Grid({note, {false, "hidden", 10, "N", true}}), Target());
  EXPECT_EQ(Read(Target()), "\xEF\xBB\xBF\"\"\r\n\"\"\r\nx\r\n");
}

// Rows over several blocks of the table file (each cut in two and made on two cores), in the
// file's order and in the key order: every row once, where it belongs, the quoting of each
// half's cells kept.
TEST_F(CsvExportTest, ManyRowsComeOnceEachInTheTablesOrder) {
  // 7000 rows span several table blocks. Row i stores VALUE "(7000-i),(i%10)": row 1 stores
  // "6999,1", exported as 6999.1. Every third row's note is a quoted number, so row 3's "3" in
  // quotes comes out as """3""" inside quotes.
  constexpr int kRows = 7000;
  std::map<std::string, std::string> byKey;  // VALUE leads the key
  std::string fileOrder = "\xEF\xBB\xBF№ п/п,Результат измерения,Пояснения\r\n";
  for (int i = 1; i <= kRows; ++i) {
    const std::string value = std::to_string(kRows - i) + "," + std::to_string(i % 10);
    const std::string note = i % 3 == 0 ? "\"" + std::to_string(i) + "\"" : "";
    Add({i, 0, 0, 0, "", "", value, "", "", "", note, ""});
    const std::string line = std::to_string(i) + "," + std::to_string(kRows - i) + "." +
                             std::to_string(i % 10) + "," +
                             (note.empty() ? "" : "\"\"\"" + std::to_string(i) + "\"\"\"") +
                             "\r\n";
    fileOrder += line;
    // std::map orders by plain string comparison; the key-order check relies on the key index
    // sorting the VALUE texts the same way.
    byKey.emplace(value, line);
  }
  const std::vector<GridColumn> all = InitialColumns();
  const GridSource grid = Grid({all[0], all[5], all[10]});
  WriteCsv(grid, Target());
  EXPECT_EQ(Read(Target()), fileOrder);

  // Building and selecting the key index must change the export to index order, with the same
  // lines.
  table_.CreateKeyIndex();
  table_.SelectIndexByKeyFields(table::kKeyExpression);
  std::string keyOrder = "\xEF\xBB\xBF№ п/п,Результат измерения,Пояснения\r\n";
  for (const auto& [value, line] : byKey) keyOrder += line;
  WriteCsv(grid, Target());
  EXPECT_EQ(Read(Target()), keyOrder);
}

// An empty table writes no file at all. A target in a missing folder raises FileError naming the
// path, and the table's controls are enabled again afterwards.
TEST_F(CsvExportTest, NothingWithoutDataAndAClearErrorForABadFolder) {
  WriteCsv(Grid(), Target());
  EXPECT_FALSE(fs::exists(Target()));

  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "", "", "", "", ""});
  const fs::path bad = temp_.Path() / "missing" / "report.csv";
  try {
    WriteCsv(Grid(), bad);
    FAIL() << "no error";
  } catch (const settings::FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + bad.string() + "\"");
  }
  EXPECT_FALSE(table_.ControlsDisabled());
}

}  // namespace
}  // namespace ionlog::exporting
