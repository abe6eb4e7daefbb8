#include "export/cell_text.h"

#include <gtest/gtest.h>

#include "table/dbf_file.h"
#include "table/measurement_table.h"
#include "tests/support/temp_dir.h"

namespace ionlog::exporting {
namespace {

// Number fields with decimals (a table made elsewhere) and without.
TEST(CellTextTest, NumbersInShortestForm) {
  test::TempDir temp;
  const auto path = temp.Path() / "numbers.dbf";
  table::DbfFile::Create(path, table::TableLevel::kDbase3,
                         {{"X", 'N', 18, 6}, {"I", 'N', 10, 0}, {"S", 'C', 10, 0}}, "");
  table::MeasurementTable table;
  table.Open(path);

  const struct {
    const char* x;  // stored as text, "." as decimal sign; empty: no value
    const char* separator;
    const char* cell;
  } cases[] = {
      {"12", ",", "12"},
      {"0.5", ",", "0,5"},
      {"-1.25", ".", "-1.25"},
      {"1234567.125", ",", "1234567,125"},
      {"0.000001", ",", "1e-06"},
      {"", ",", ""},
      {"0.1", "\xD9\xAB",
       "0\xD9\xAB"
       "1"},
  };
  for (const auto& c : cases) {
    table.Append();
    if (*c.x != '\0') table.FieldByName("X").SetAsText(c.x);
    table.FieldByName("I").SetAsInteger(-42);
    table.FieldByName("S").SetAsText("  a b  ");
    table.Post();
    EXPECT_EQ(CellText(table.FieldByName("X"), c.separator), c.cell) << c.x;
    EXPECT_EQ(CellText(table.FieldByName("I"), c.separator), "-42");
    EXPECT_EQ(CellText(table.FieldByName("S"), c.separator), "  a b");
  }
}

}  // namespace
}  // namespace ionlog::exporting
