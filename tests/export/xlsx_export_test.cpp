/*
 * Tests WriteWorkbook by writing a grid from the measurement fixture's table and comparing the
 * text listing that an external Python script, run through ReadBack, prints for the written file.
 * The listing gives sheet names, freeze pane, filter range, column widths and, for each cell, its
 * type, number format and value. The tests cover how field text becomes typed cells, that no file
 * is made for an empty table, that a failed write leaves an existing file as it was and reports a
 * FileError with the path, how sheet names are cleaned and cut, and that a library refusal adds
 * the library's reason.
 */
#include "export/xlsx_export.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "settings/file_error.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

// The workbook as openpyxl reads it (see read_workbook.py).
std::string ReadBack(const fs::path& workbook) {
  // Each part is single-quoted for the shell, and 2>&1 merges the script's error output into what
  // is read, so a failing read shows up in the compared listing instead of as an empty string.
  const std::string command =
      "'" IONLOG_PYTHON3 "' '" IONLOG_READ_WORKBOOK "' '" + workbook.string() + "' 2>&1";
  // pclose as the deleter closes the pipe on every return path; the script's exit status is not
  // looked at.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // This marker can never equal an expected listing, so the comparison fails and shows why.
  if (!pipe) return "popen failed";
  std::string out;
  std::array<char, 4096> buffer;
  // fread returns 0 at end of stream or on error, which ends the loop; each partial read is
  // appended by its count n.
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

class WorkbookTest : public MeasurementFixture {
 protected:
  // The same path in the fixture's temporary directory for every test in this suite.
  fs::path Target() const { return temp_.Path() / "report.xlsx"; }
};

TEST_F(WorkbookTest, TypesAndValuesAsAnotherReaderSeesThem) {
  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "25,00 °C", "13:05:09", "14.12.26", "Проба, \"первая\"",
       ""});
  Add({2, 12, 3, 1, "моль/л", "Na", "1,234E+005", "-1.5 °C", "", "", "<a & b>", ""});
  Add({3, 0, 0, 0, "", "", "  -- ", "  --", "25:00:00", "14.12.26", "", ""});
  WriteWorkbook(Grid(), Target());
  EXPECT_EQ(ReadBack(Target()),
            "sheets ['DATA 1']\n"
            "freeze A2\n"
            "filter A1:J4\n"
            // widths as stored: pixels / 7 (the date-time at least 125 pixels)
            "width A 4.29\n"
            "width B 8.57\n"
            "width C 10.71\n"
            "width D 6.43\n"
            "width E 11.43\n"
            "width F 11.43\n"
            "width G 11.43\n"
            "width H 8.57\n"
            "width I 17.86\n"
            "width J 35.71\n"
            "A1 str General bold '№ п/п'\n"
            "B1 str General bold '№ Прибора'\n"
            "C1 str General bold '№ режима измерения'\n"
            "D1 str General bold 'Канал'\n"
            "E1 str General bold 'Ион'\n"
            "F1 str General bold 'Результат измерения'\n"
            "G1 str General bold 'Размер- ность'\n"
            "H1 str General bold 'Темпе- ратура'\n"
            "I1 str General bold 'Дата и время'\n"
            "J1 str General bold 'Пояснения'\n"
            "A2 int General 1\n"
            "B2 int General 12\n"
            "C2 int General 3\n"
            "D2 int General 1\n"
            "E2 str General 'pH'\n"
            "F2 float 0.00 7.05\n"
            "G2 str General 'мВ'\n"
            "H2 int 0.00 \"°C\" 25\n"
            "I2 datetime yyyy-mm-dd hh:mm:ss '2026-12-14T13:05:09'\n"
            "J2 str General 'Проба, \"первая\"'\n"
            "A3 int General 2\n"
            "B3 int General 12\n"
            "C3 int General 3\n"
            "D3 int General 1\n"
            "E3 str General 'Na'\n"
            "F3 int 0.000E+00 123400\n"
            "G3 str General 'моль/л'\n"
            "H3 float 0.0 \"°C\" -1.5\n"
            "J3 str General '<a & b>'\n"
            "A4 int General 3\n"
            "F4 str General '  --'\n"
            "H4 str General '  --'\n"
            "I4 str General '14.12.26 25:00:00'\n");
  // The export leaves the table on its first record with its controls enabled again.
  EXPECT_EQ(table_.RecNo(), 1u);
  EXPECT_FALSE(table_.ControlsDisabled());
}

TEST_F(WorkbookTest, NothingWithoutDataAndNoHalfFileOnFailure) {
  // A table without rows writes no file at all.
  WriteWorkbook(Grid(), Target());
  EXPECT_FALSE(fs::exists(Target()));

  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "", "", "", "", ""});
  std::ofstream(Target()) << "old";
  // The target is made read-only. Root ignores file permissions, so the refusal is checked only
  // for other users.
  fs::permissions(Target(), fs::perms::owner_read);
  if (::geteuid() != 0) {
    // The failed write throws, and the old content is still there afterwards.
    EXPECT_THROW(WriteWorkbook(Grid(), Target()), settings::FileError);
    std::ifstream in(Target());
    std::string old;
    in >> old;
    EXPECT_EQ(old, "old");
  }
  // A parent directory that does not exist gives the plain message, with no reason appended.
  const fs::path bad = temp_.Path() / "missing" / "r.xlsx";
  try {
    WriteWorkbook(Grid(), bad);
    FAIL() << "no error";
  } catch (const settings::FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + bad.string() + "\"");
  }
}

// The sheet is named after the table file, cut to the 31 characters a sheet name may have
// after the name is cleaned: bytes that are no UTF-8 (a name in a one-byte code page) become
// characters of their own, U+FFFD.
TEST(WorkbookSheetNameTest, CutAfterCleaning) {
  // In case 2, 28 b's plus 3 of the 5 replacement characters make 31 characters. In case 3, 5
  // replacements, a space, 1 replacement and 24 ones make 31. Quotes at the ends are dropped and
  // brackets become underscores.
  const struct {
    std::string stem;
    std::string sheet;  // as openpyxl lists it
  } cases[] = {
      {std::string(31, 'a') + "\xB9\xB9", std::string(31, 'a')},
      {std::string(28, 'b') + "\xB9\xB9\xB9\xB9\xB9",
       std::string(28, 'b') + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xCF\xF0\xEE\xE1\xE0 \xB9" + std::string(40, '1'),
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD" +
           std::string(24, '1')},
      {"'quoted[1]'", "quoted_1_"},
      {"Проба", "Проба"},
  };
  for (const auto& c : cases) {
    test::TempDir temp;
    // The table file's stem is the sheet name's source.
    const fs::path path = temp.Path() / (c.stem + ".dbf");
    table::CreateMeasurementTable(path, "");
    table::MeasurementTable table;
    table.Open(path);
    // One row is needed, because a table without rows writes no workbook.
    table.Append();
    table.FieldByName("N").SetAsInteger(1);
    table.Post();
    const fs::path target = temp.Path() / "report.xlsx";
    WriteWorkbook(GridSource{InitialColumns(), &table, ","}, target);
    const std::string listing = ReadBack(target);
    // Only the listing's first line, the sheet names, is compared.
    EXPECT_EQ(listing.substr(0, listing.find('\n')), "sheets ['" + c.sheet + "']") << c.stem;
  }
}

// A save the library refuses says why.
TEST_F(WorkbookTest, RefusedSaveGivesTheLibrarysReason) {
  Add({1, 12, 3, 1, "мВ", "pH", "7,05", "", "", "", "", ""});
  std::vector<GridColumn> columns = InitialColumns();
  // 40000 characters is over the 32,767 a cell may hold, so the library refuses the save.
  columns[0].title.assign(40000, 'x');  // more than a cell may hold
  try {
    WriteWorkbook(Grid(columns), Target());
    FAIL() << "no error";
  } catch (const settings::FileError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + Target().string() +
                                         "\": String exceeds Excel's limit of 32,767 characters.");
  }
  // The refused save leaves no file behind and re-enables the table's controls.
  EXPECT_FALSE(fs::exists(Target()));
  EXPECT_FALSE(table_.ControlsDisabled());
}

}  // namespace
}  // namespace ionlog::exporting
