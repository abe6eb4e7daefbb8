/*
 * Tests the typed export helpers. ParseNumberText reads a cell's text into a value with its count
 * of decimals and an exponent flag, or rejects it as text. ParseDateTime combines the DATE and
 * TIME texts into a calendar-checked time that IsoDateTime formats. TypedColumns turns the grid's
 * visible columns into typed columns, with the date and time merged into a single column.
 */
#include "export/typed_cells.h"

#include <gtest/gtest.h>

#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

TEST(ParseNumberTextTest, ReadsWhatTheMeterWritesAndKeepsTheRestText) {
  const struct {
    const char* text;
    const char* separator;
    bool temperature;
    bool parses;
    double value;
    int decimals;
    // The fields are text, decimal separator, temperature column, whether it parses, then the
    // expected value, decimals and exponent flag.
    bool exponent;
  } cases[] = {
      {"  7,05 ", ",", false, true, 7.05, 2, false},
      {" -12.5 ", ",", false, true, -12.5, 1, false},  // a table made under another locale
      {"1,234E+005", ",", false, true, 123400, 3, true},
      {"-5.000E-003", ".", false, true, -0.005, 3, true},
      {"  12 ", ".", false, true, 12, 0, false},
      {"25,00 °C", ",", true, true, 25, 2, false},
      {"-3.5°C", ".", true, true, -3.5, 1, false},
      {"25,00 °C", ",", false, false, 0, 0, false},  // only T carries the unit
      {"  -- ", ".", false, false, 0, 0, false},
      {" ", ".", true, false, 0, 0, false},
      {"1,2,3", ",", false, false, 0, 0, false},
      {"1E5E5", ".", false, false, 0, 0, false},
      {"1.5E+", ".", false, false, 0, 0, false},
      {"inf", ".", false, false, 0, 0, false},
      {"nan", ".", false, false, 0, 0, false},
      {"1e999", ".", false, false, 0, 0, false},
      {"7 05", ".", false, false, 0, 0, false},
      {"+-1", ".", false, false, 0, 0, false},
      {"2٫5", "٫", false, true, 2.5, 1, false},  // a separator of more than one byte
  };
  for (const auto& c : cases) {
    // Only when the third argument is true may the number be followed by " °C".
    const auto n = ParseNumberText(c.text, c.separator, c.temperature);
    ASSERT_EQ(n.has_value(), c.parses) << c.text;
    // A rejected text has no value to check.
    if (!n) continue;
    EXPECT_DOUBLE_EQ(n->value, c.value) << c.text;
    EXPECT_EQ(n->decimals, c.decimals) << c.text;
    EXPECT_EQ(n->exponent, c.exponent) << c.text;
  }
}

TEST(ParseDateTimeTest, CalendarAndClockChecked) {
  const struct {
    const char* date;
    const char* time;
    const char* iso;  // nullptr: not a date and time
  } cases[] = {
      {"16.12.26", "22:50:26", "2026-12-16T22:50:26"},
      {"01.01.00", "00.00.00", "2000-01-01T00:00:00"},  // another time separator
      {"29.02.24", "23:59:59", "2024-02-29T23:59:59"},
      {"29.02.26", "12:00:00", nullptr},
      {"31.04.26", "12:00:00", nullptr},
      {"16.13.26", "12:00:00", nullptr},
      {"00.12.26", "12:00:00", nullptr},
      {"16.12.26", "24:00:00", nullptr},
      {"16.12.26", "12:60:00", nullptr},
      {"16.12.26", "12:00", nullptr},
      {"16.12.26", "12::00:00", nullptr},
      {"16.12.26", "", nullptr},
      {"", "12:00:00", nullptr},
      {"16.12.2026", "12:00:00", nullptr},
      {"16-12-26", "12:00:00", nullptr},
      {"16.12.26", "99999999999999999999:00:00", nullptr},  // a wide TIME of another program
      {"16.12.26", "12:00:0000000000000000000", nullptr},
  };
  for (const auto& c : cases) {
    const auto t = ParseDateTime(c.date, c.time);
    ASSERT_EQ(t.has_value(), c.iso != nullptr) << c.date << " " << c.time;
    if (t) {
      EXPECT_EQ(IsoDateTime(*t), c.iso);
    }
  }
}

using TypedColumnsTest = MeasurementFixture;

TEST_F(TypedColumnsTest, DateAndTimeBecomeOneColumnWhereTheGridShowsThem) {
  const auto kinds = [](const std::vector<TypedColumn>& columns) {
    std::string out;
    for (const TypedColumn& c : columns) out += c.field + ":" + std::to_string(c.width) + " ";
    return out;
  };
  // DATE and TIME are merged into one column named TIME, placed where the first of the two stands.
  // Its width is the sum of their visible widths: 55 + 55 = 110.
  EXPECT_EQ(kinds(TypedColumns(Grid())),
            "N:30 NDEV:60 MODE:75 CHAN:45 ION:80 VALUE:80 UNIT:80 T:60 TIME:110 NOTE:250 ");

  auto columns = InitialColumns();
  std::swap(columns[8], columns[10]);  // NOTE moved where TIME was
  // After the swap TIME sits at index 10, so hiding it leaves DATE alone at index 9.
  columns[8 + 2].visible = false;      // TIME hidden: the date-time goes where DATE is
  columns[0].visible = false;
  GridSource grid = Grid(columns);
  grid.date_time_title = "Date and time";
  const auto typed = TypedColumns(grid);
  // The merged column takes DATE's place at the end and only DATE's width of 55. Hidden N is left
  // out.
  EXPECT_EQ(kinds(typed), "NDEV:60 MODE:75 CHAN:45 ION:80 VALUE:80 UNIT:80 T:60 NOTE:250 TIME:55 ");
  EXPECT_EQ(typed.back().title, "Date and time");
  EXPECT_EQ(typed.back().kind, CellKind::kDateTime);
  EXPECT_EQ(typed[0].kind, CellKind::kWholeNumber);
  EXPECT_EQ(typed[3].kind, CellKind::kText);
  // VALUE is a measured value, T a temperature, NDEV a whole number, and ION text.
  EXPECT_EQ(typed[4].kind, CellKind::kMeasured);
  EXPECT_EQ(typed[6].kind, CellKind::kTemperature);

  columns = InitialColumns();
  columns[8].visible = columns[9].visible = false;
  // With both DATE and TIME hidden there is no date-time column: 11 − 2 = 9 columns.
  EXPECT_EQ(TypedColumns(Grid(columns)).size(), 9u);
}

}  // namespace
}  // namespace ionlog::exporting
