/*
 * Tests CellText and AppendCellText, which turn a table field into the text an export cell shows.
 * Both tests create dBase III files with DbfFile::Create and open them in a MeasurementTable. The
 * first writes through field setters and checks number formatting with a given decimal separator
 * and the trimming of character fields. The second writes raw record images with odd contents and
 * requires reading from the image to agree with reading through the field.
 */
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

  // CellText gives the shortest form with the separator put in for the point: "0.5" stored with 6
  // decimals becomes "0,5", "0.000001" turns into "1e-06", an unset field gives "", and a two-byte
  // separator is inserted whole.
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
    // Each case appends and posts its own record, so CellText always reads the record just
    // written.
    table.Append();
    // An empty x leaves X unset, which is how the blank-number case is produced.
    if (*c.x != '\0') table.FieldByName("X").SetAsText(c.x);
    table.FieldByName("I").SetAsInteger(-42);
    // Leading blanks survive and trailing ones are dropped: "  a b  " comes out as "  a b".
    table.FieldByName("S").SetAsText("  a b  ");
    table.Post();
    EXPECT_EQ(CellText(table.FieldByName("X"), c.separator), c.cell) << c.x;
    EXPECT_EQ(CellText(table.FieldByName("I"), c.separator), "-42");
    EXPECT_EQ(CellText(table.FieldByName("S"), c.separator), "  a b");
  }
}

// Read from the record image, the same texts as through the field, whatever a table made
// elsewhere holds in its number fields.
TEST(CellTextTest, RecordImagesGiveTheSameTexts) {
  test::TempDir temp;
  const auto path = temp.Path() / "stored.dbf";
  const std::vector<table::DbfFieldDef> defs = {
      {"I", 'N', 20, 0}, {"X", 'N', 12, 3}, {"S", 'C', 8, 0}, {"D", 'D', 8, 0}};
  table::DbfFile::Create(path, table::TableLevel::kDbase3, defs, "");
  // These are contents the program's setters would not write: leading zeros, signed zero, a plus
  // sign, exponents, blanks, letters, too many digits, inner spaces and "inf". Only agreement
  // between the two paths is checked, not the text each gives.
  const char* stored[][4] = {
      {"                 007", "       0.500", "a b     ", "20261214"},
      {"                  -0", "      -0.000", "  lead  ", "  2026  "},
      {"                  +5", "        1e-7", "        ", "        "},
      {"                 1e5", "            ", "\xD0\xBC\xD0\x92    ", "x       "},
      {"     999999999999999", "   12345.125", "&<>     ", "        "},
      {"    1234567890123456", "         abc", "tail   x", "        "},
      {"0000                ", "  12 34     ", "        ", "        "},
      {"                    ", "         inf", "        ", "        "},
  };
  {
    // Appending through DbfFile stores the bytes as given, bypassing the table's setters; the
    // inner scope closes the exclusively opened file before table.Open needs it.
    auto file = table::DbfFile::Open(path, table::OpenMode::kExclusive);
    for (const auto& values : stored) {
      // Every stored string is exactly its field's width (20, 12, 8, 8), so replacing the slice at
      // offset and length keeps the record image its full size.
      std::string record = file->BlankRecord();
      for (size_t i = 0; i < defs.size(); ++i) {
        const table::DbfField& field = file->Fields()[i];
        record.replace(static_cast<size_t>(field.offset), static_cast<size_t>(field.length),
                       values[i]);
      }
      file->Append(record);
    }
  }
  table::MeasurementTable table;
  table.Open(path);
  ASSERT_EQ(table.RecordCount(), std::size(stored));
  std::string record;
  for (table.First(); !table.Eof(); table.Next()) {
    // The raw image of the current record, fetched by record number, is what AppendCellText reads.
    table.File().ReadRecord(table.RecNo(), record);
    for (int i = 0; i < table.FieldCount(); ++i) {
      const table::TableField field = table.Fields(i);
      // The "kept " prefix checks that AppendCellText appends to existing text instead of
      // replacing it.
      std::string text = "kept ";
      AppendCellText(text, record, field.Definition(), ",");
      EXPECT_EQ(text, "kept " + CellText(field, ",")) << record;
    }
  }
}

}  // namespace
}  // namespace ionlog::exporting
