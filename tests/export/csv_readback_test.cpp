/*
 * Checks CSV output by reading it back through a Python script, whose path comes from
 * IONLOG_READ_CSV and whose interpreter comes from IONLOG_PYTHON3, run as a spreadsheet in a given
 * locale would read the file. It also tests how ChooseCsvDialect picks separator, decimal mark and
 * byte order mark from the window language, stored settings and platform. ReadBack runs the script
 * through popen and returns all it prints. In the expected text, cells the reader took as numbers
 * start with "=" and cells are joined by " | ".
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "export/csv_export.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

// The file as a spreadsheet set to a locale reads it (see read_csv.py).
std::string ReadBack(const fs::path& csv, const std::string& separator, const std::string& mark) {
  // "2>&1" folds the script's error output into the compared text, so a script failure shows up in
  // the mismatch message.
  const std::string command = "'" IONLOG_PYTHON3 "' '" IONLOG_READ_CSV "' '" + csv.string() +
                              "' '" + separator + "' '" + mark + "' 2>&1";
  // The pclose deleter closes the pipe on every return path.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  // Returning a fixed text makes the comparison fail with a readable reason.
  if (!pipe) return "popen failed";
  std::string out;
  std::array<char, 4096> buffer;
  // The loop reads until fread returns 0 at the end of the script's output.
  while (const size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    out.append(buffer.data(), n);
  }
  return out;
}

class CsvReadBackTest : public MeasurementFixture {
 protected:
  fs::path Target() const { return temp_.Path() / "rows.csv"; }
};

// Each dialect read back by Python's csv module as a spreadsheet in its locale would: the
// values and temperatures are numbers, each in its own column, and the headers are the column
// titles.
TEST_F(CsvReadBackTest, BothDialectsOpenAsNumbersInTheirColumns) {
  // As the meter's decoding stores them in a table made under a Russian locale.
  Add({1, 1234, 3, 1, "pH", "H", "7,05", "21,80 °C", "13:05:09", "14.12.26", "Блокнот 001", "1"});
  // The exponent value reads back as 1.234e-05 and the negative temperature as -0.5. The note with
  // ";", "," and quotes stays one cell in both dialects.
  Add({2, 1234, 14, 2, "мг/дм³", "NO3", "1,234E-005", "-0,50 °C", "13:05:12", "14.12.26",
       "a;b, \"c\"", ""});
  Add({3, 1234, 1, 1, "мВ", "", "-215,4", "25,00 °C", "13:05:15", "14.12.26", "", ""});
  // "  --" is no number, so it stays text with its blanks, and the empty temperature gives an
  // empty cell.
  Add({4, 1234, 1, 1, "мВ", "", "  --", "", "13:05:18", "14.12.26", "", ""});
  // Each case gives the language, the separator and decimal mark handed to the reader, and the
  // expected output. The two expected texts are identical and both start with "nobom", since off
  // Windows the dialect carries no mark.
  const struct {
    const char* language;
    const char* separator;
    const char* mark;
    const char* expected;
  } cases[] = {
      {"ru", ";", ",",
       "nobom\n"
       "№ п/п | № Прибора | № режима измерения | Канал | Ион | Результат измерения | Размерность "
       "| Температура (°C) | Дата и время | Пояснения\n"
       "=1.0 | =1234.0 | =3.0 | =1.0 | H | =7.05 | pH | =21.8 | 2026-12-14T13:05:09 | Блокнот 001\n"
       "=2.0 | =1234.0 | =14.0 | =2.0 | NO3 | =1.234e-05 | мг/дм³ | =-0.5 | 2026-12-14T13:05:12 "
       "| a;b, \"c\"\n"
       "=3.0 | =1234.0 | =1.0 | =1.0 |  | =-215.4 | мВ | =25.0 | 2026-12-14T13:05:15 | \n"
       "=4.0 | =1234.0 | =1.0 | =1.0 |  |   -- | мВ |  | 2026-12-14T13:05:18 | \n"},
      {"en", ",", ".",
       "nobom\n"
       "№ п/п | № Прибора | № режима измерения | Канал | Ион | Результат измерения | Размерность "
       "| Температура (°C) | Дата и время | Пояснения\n"
       "=1.0 | =1234.0 | =3.0 | =1.0 | H | =7.05 | pH | =21.8 | 2026-12-14T13:05:09 | Блокнот 001\n"
       "=2.0 | =1234.0 | =14.0 | =2.0 | NO3 | =1.234e-05 | мг/дм³ | =-0.5 | 2026-12-14T13:05:12 "
       "| a;b, \"c\"\n"
       "=3.0 | =1234.0 | =1.0 | =1.0 |  | =-215.4 | мВ | =25.0 | 2026-12-14T13:05:15 | \n"
       "=4.0 | =1234.0 | =1.0 | =1.0 |  |   -- | мВ |  | 2026-12-14T13:05:18 | \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    GridSource grid = Grid();
    // Empty stored settings and a non-Windows platform leave the choice to the language alone.
    grid.csv = ChooseCsvDialect(c.language, {}, false);
    WriteCsv(grid, Target());
    EXPECT_EQ(ReadBack(Target(), c.separator, c.mark), c.expected);
    // Read in the other locale, the numbers would be text: the dialect is what makes them.
    EXPECT_EQ(ReadBack(Target(), c.separator, c.mark == std::string(",") ? "." : ",")
                  .find("=7.05"),
              std::string::npos);
  }
}

// By the cases, "ru" gives ';' with ',' and "en" gives ',' with '.'. The mark is written only on
// Windows unless stored as off. A stored pair overrides the language, a stored decimal comma
// brings ';', and a stored tab is taken. A stored ',' separator that equals the Russian decimal
// comma is refused, leaving ';'.
TEST(CsvDialectTest, LanguageThenStoredChoices) {
  using settings::ExportSettings;
  const struct {
    const char* name;
    const char* language;
    ExportSettings stored;
    bool windows;
    char separator, mark;
    bool bom;
  } cases[] = {
      {"russian window", "ru", {}, false, ';', ',', false},
      {"english window", "en", {}, false, ',', '.', false},
      {"windows wants the mark", "en", {}, true, ',', '.', true},
      {"mark switched off", "ru", {std::nullopt, std::nullopt, false}, true, ';', ',', false},
      {"english pair in a russian window", "ru", {',', '.', std::nullopt}, false, ',', '.', false},
      {"decimal point only: comma separator", "ru", {std::nullopt, '.', std::nullopt}, false, ';',
       '.', false},
      {"decimal comma only: semicolon", "en", {std::nullopt, ',', std::nullopt}, false, ';', ',',
       false},
      {"tab", "ru", {'\t', std::nullopt, std::nullopt}, false, '\t', ',', false},
      {"separator equal to the mark is not taken", "ru", {',', std::nullopt, std::nullopt}, false,
       ';', ',', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CsvDialect d = ChooseCsvDialect(c.language, c.stored, c.windows);
    EXPECT_EQ(d.separator, c.separator);
    EXPECT_EQ(d.decimal_mark, c.mark);
    EXPECT_EQ(d.byte_order_mark, c.bom);
  }
}

}  // namespace
}  // namespace ionlog::exporting
