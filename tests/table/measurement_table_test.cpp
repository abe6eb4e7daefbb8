/*
 * Drives a MeasurementTable through the shared table fixture, which creates a new table file for
 * each test and adds rows with AddRow. The tests cover field access by name and position, the
 * unique key over VALUE, UNIT, T, DATE, TIME and NNOTE and the error it reports, moving the cursor
 * in physical or key order, and nested pauses of change notices to listeners. Other tests check
 * the errors raised on a closed table or outside an editing state, and that an append that runs
 * out of disk space leaves the file and key index unchanged. A last test shows that a table whose
 * key fields are zero bytes wide is refused when opened.
 */
#include "table/measurement_table.h"

#include <gtest/gtest.h>

#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "table/table_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/table/memory_file_device.h"
#include "tests/table/table_fixture.h"
#include "tests/table/table_test_files.h"

namespace ionlog::table {
namespace {

using test::MessageOf;

// Every test starts from a new, empty table at TablePath.
class MeasurementTableTest : public test::TableFixture {
 protected:
  void SetUp() override { commands_.NewTable(TablePath().string()); }
};

TEST_F(MeasurementTableTest, FieldsComeBackAsStored) {
  AddRow("12.5", "3", "Блокнот 003");
  table_.Append();
  table_.FieldByName("n").SetAsInteger(-1);                     // letter case ignored
  table_.FieldByName("VALUE").SetAsText(std::string(30, 'x'));  // cut at 25 bytes
  table_.FieldByName("CHAN").SetAsText("2");
  table_.FieldByName("ION").SetAsInteger(42);
  table_.Post();
  // After Post the cursor stays on the new row: the 30-byte text comes back as 25 bytes, CHAN set
  // as text reads back as an integer, and ION set as an integer reads back as text.
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), -1);
  EXPECT_EQ(table_.FieldByName("VALUE").AsText(), std::string(25, 'x'));
  EXPECT_EQ(table_.Fields(3).AsInteger(), 2);
  EXPECT_EQ(table_.FieldByName("ION").AsText(), "42");
  // A field never set is null but still reads as 0, and its type stays numeric.
  EXPECT_TRUE(table_.FieldByName("NDEV").IsNull());
  EXPECT_EQ(table_.FieldByName("NDEV").AsInteger(), 0);
  EXPECT_TRUE(table_.FieldByName("NDEV").IsNumber());
  EXPECT_FALSE(table_.FieldByName("NOTE").IsNumber());

  // Record 1 is the row from AddRow, and its UNIT holds the text AddRow gave it.
  table_.First();
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 1);
  EXPECT_EQ(table_.FieldByName("UNIT").AsText(), "мВ");
  EXPECT_EQ(table_.FieldByName("NOTE").AsText(), "Блокнот 003");
  EXPECT_DOUBLE_EQ(table_.FieldByName("N").AsFloat(), 1.0);
  EXPECT_EQ(table_.Fields(0).Name(), "N");
  EXPECT_EQ(table_.FieldCount(), 12);
}

TEST_F(MeasurementTableTest, KeyViolationWritesNothingAndKeepsTheRowInEditing) {
  AddRow("5.00", "1");
  AddRow("6.00", "1");
  const std::string before = test::ReadBytes(TablePath());
  // The number of record-count messages the window has received so far, used to show that the
  // failed insert sends none.
  const auto counts = window_.counts.size();
  // VALUE, UNIT, T, DATE, TIME, NNOTE at their full lengths; trailing blanks removed.
  const std::string key = "5.00" + std::string(21, ' ') + "мВ" + std::string(21, ' ') +
                          std::string(25, ' ') + "14.12.11" + "13:05:09" + "1";
  // The message gives the index name, the record that already holds the key (1) and the key: 25
  // blank bytes for the empty T field, then "14.12.11", "13:05:09" and NNOTE "1".
  EXPECT_EQ(
      MessageOf([&] { AddRow("5.00", "1"); }),
      "Key violation. (Key already present in file).\r\nIndex: ID\r\nRecord=1 Key='" + key + "'.");
  // The failed Post keeps the row in insert mode so it can be changed or cancelled, and the file
  // bytes and the message count stay as they were.
  EXPECT_EQ(table_.State(), DatasetState::kInsert);
  EXPECT_TRUE(test::ReadBytes(TablePath()) == before);
  EXPECT_EQ(window_.counts.size(), counts);
  table_.Cancel();
  EXPECT_EQ(table_.State(), DatasetState::kBrowse);
  EXPECT_EQ(table_.RecordCount(), 2u);
  // The same row with another entry number is another key.
  AddRow("5.00", "2");
  EXPECT_EQ(table_.RecordCount(), 3u);
}

// NOTE is not part of the key, so editing it never collides; setting VALUE to 6.00 makes the first
// row's key equal to record 2's.
TEST_F(MeasurementTableTest, EditingTheNoteNeverCollides) {
  AddRow("5.00");
  AddRow("6.00");
  table_.First();
  table_.Edit();
  table_.FieldByName("NOTE").SetAsText("changed");
  table_.Post();
  EXPECT_EQ(table_.RowTexts(1)[10], "changed");
  table_.Edit();
  table_.FieldByName("VALUE").SetAsText("6.00");
  EXPECT_NE(MessageOf([&] { table_.Post(); }).find("Record=2 "), std::string::npos);
  table_.Cancel();
  EXPECT_EQ(table_.FieldByName("VALUE").AsText(), "5.00");
}

// RowTexts takes a 1-based record number and returns all 12 fields as text, leaving the cursor
// where it was.
TEST_F(MeasurementTableTest, RowTextsReadAnyRowWithoutMovingTheCursor) {
  AddRow("1.00");
  AddRow("2.00");
  AddRow("3.00");
  table_.MoveTo(2);
  const auto row = table_.RowTexts(3);
  ASSERT_EQ(row.size(), 12u);
  EXPECT_EQ(row[0], "3");
  EXPECT_EQ(row[6], "3.00");
  EXPECT_EQ(row[11], "");
  EXPECT_EQ(table_.RecNo(), 2u);
  table_.Edit();
  table_.FieldByName("NOTE").SetAsText("in editing");
  // For the row being edited it returns the text not yet posted; record 4 is past the end and
  // throws.
  EXPECT_EQ(table_.RowTexts(2)[10], "in editing");
  EXPECT_THROW(table_.RowTexts(4), EDbfError);
}

TEST_F(MeasurementTableTest, WalksTheRowsInPhysicalOrder) {
  // On an empty table First leaves Eof set, and fields read as blank.
  EXPECT_TRUE(table_.Eof());
  table_.First();
  EXPECT_TRUE(table_.Eof());
  EXPECT_EQ(table_.Fields(0).AsInteger(), 0);  // an empty table reads blank
  AddRow("3.00");
  AddRow("1.00");
  AddRow("2.00");
  table_.Last();
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 3);
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2, 3}));
  table_.Last();
  // Last followed by Prior lands on record 2 of 3.
  table_.Prior();
  EXPECT_EQ(table_.RecNo(), 2u);
}

TEST_F(MeasurementTableTest, SelectIndexByKeyFields) {
  AddRow("3.00");
  AddRow("1.00");
  AddRow("2.00");
  // "Id" means physical order, so no index becomes active.
  table_.SelectIndexByKeyFields("Id");
  EXPECT_FALSE(table_.IndexActive());
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2, 3}));
  // The key expression is accepted in any letter case and with spaces around it; in key order the
  // values 1.00, 2.00, 3.00 belong to rows N 2, 3, 1.
  table_.SelectIndexByKeyFields("  value+unit+t+date+time+nnote ");
  EXPECT_TRUE(table_.IndexActive());
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{2, 3, 1}));
  table_.SelectIndexByKeyFields("");
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2, 3}));
  // Selecting "Id" does not switch off the key check.
  table_.SelectIndexByKeyFields("Id");
  EXPECT_THROW(AddRow("1.00"), EDbfError);
  table_.Cancel();
  // Deleting to the end in key order takes the rows with the larger keys.
  table_.SelectIndexByKeyFields(kKeyExpression);
  // In key order the rows are N 2, 3, 1, so the second position is N 3; deleting to the end
  // removes N 3 and N 1 and leaves N 2.
  table_.MoveTo(2);
  table_.DeleteToEnd();
  table_.SelectIndexByKeyFields("");
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{2}));
}

// The pauses nest as a count: changes made while paused are not passed on, and the outermost
// EnableControls sends a single kData for all of them.
TEST_F(MeasurementTableTest, DisplayPausesNestAndTheLastResumeTellsTheGrid) {
  std::vector<MeasurementTable::Change> heard;
  const int id = table_.AddListener([&](MeasurementTable::Change c) { heard.push_back(c); });
  table_.DisableControls();
  table_.DisableControls();
  AddRow("1.00");
  table_.EnableControls();
  AddRow("2.00");
  EXPECT_TRUE(heard.empty());
  table_.EnableControls();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], MeasurementTable::Change::kData);
  // An extra EnableControls does not leave a debt, since the next AddRow is heard at once.
  table_.EnableControls();  // one too many does no harm
  heard.clear();
  AddRow("3.00");
  EXPECT_FALSE(heard.empty());
  EXPECT_EQ(heard.back(), MeasurementTable::Change::kData);
  table_.RemoveListener(id);
  heard.clear();
  table_.First();
  // After RemoveListener the removed callback hears nothing, not even a cursor move.
  EXPECT_TRUE(heard.empty());
}

TEST_F(MeasurementTableTest, OperationsNeedAnOpenTableAndAnEditingState) {
  const std::string inactive = "Operation cannot be performed on an inactive dataset";
  AddRow("1.00");
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("NOTE").SetAsText("x"); }),
            "Dataset not in edit or insert mode");
  EXPECT_EQ(MessageOf([&] { table_.FieldByName("NOPE"); }), "Field not found : \"NOPE\"");
  // Once closed, the table reports 0 records and Eof instead of throwing, while each action below
  // throws the inactive-dataset message.
  commands_.CloseTable();
  EXPECT_FALSE(table_.IsOpen());
  EXPECT_EQ(table_.RecordCount(), 0u);
  EXPECT_TRUE(table_.Eof());
  for (const auto& action : std::vector<std::function<void()>>{
           [&] { table_.First(); }, [&] { table_.Append(); }, [&] { table_.Delete(); },
           [&] { table_.FieldByName("N"); }, [&] { table_.Post(); }}) {
    EXPECT_EQ(MessageOf(action), inactive);
  }
  // The grid's clear on a closed table fails at the first move; its pause still ends.
  table_.DisableControls();
  EXPECT_EQ(MessageOf([&] { table_.First(); }), inactive);
  table_.EnableControls();
  EXPECT_FALSE(table_.ControlsDisabled());
}

TEST_F(MeasurementTableTest, FailedAppendLeavesFileAndIndexAsTheyWere) {
  AddRow("1.00");
  commands_.CloseTable();
  const std::string before = test::ReadBytes(TablePath());
  auto bytes = std::make_shared<std::string>();
  // The disk fills up after the table is opened: room for 100 more bytes only.
  table_.SetFileOpener(
      [&](const std::filesystem::path& path, OpenMode) -> std::unique_ptr<FileDevice> {
        *bytes = test::ReadBytes(path);
        // The device holds a copy of the file in memory and allows only 100 bytes beyond its size
        // at open; a write past that stores what fits and fails.
        return std::make_unique<test::MemoryFileDevice>(bytes, bytes->size() + 100);
      });
  commands_.OpenTable(TablePath().string());
  const std::string opened = *bytes;
  const auto keys = table_.KeyIndexEntries();
  EXPECT_EQ(MessageOf([&] { AddRow("2.00"); }), "Error while writing occurred. (Disk full?)");
  // The bytes in memory match the opened file, so no part of the failed row remains, and the key
  // index entries are the same as before.
  EXPECT_TRUE(*bytes == opened);
  EXPECT_EQ(table_.KeyIndexEntries(), keys);
  EXPECT_EQ(table_.RecordCount(), 1u);
  table_.Cancel();
  // After Cancel the last record-count message the window got still says 1 record.
  EXPECT_EQ(window_.counts.back(), "1 records");
  // The file on disk is never written, because every write went to the in-memory copy.
  EXPECT_TRUE(test::ReadBytes(TablePath()) == before);
}

// Key fields of no bytes cannot tell rows apart and no index file holds such keys: the table
// is refused at open with the reason, and no half-opened table is left behind.
TEST(EmptyKeyTable, RefusedAtOpenWithTheReason) {
  ionlog::test::TempDir dir;
  const auto path = dir.Path() / "narrow.dbf";
  std::vector<DbfFieldDef> fields = MeasurementFields();
  // Every key field is made 0 bytes wide, so the key has no bytes at all.
  for (DbfFieldDef& field : fields) {
    for (const char* key : {"VALUE", "UNIT", "T", "DATE", "TIME", "NNOTE"}) {
      if (field.name == key) field.length = 0;
    }
  }
  DbfFile::Create(path, TableLevel::kDbase7, fields, "DB866RU0");
  MeasurementTable table;
  try {
    // Opening must throw an error that gives the zero width; if it opens, the test fails.
    table.OpenIndexed(path);
    FAIL() << "opened";
  } catch (const EDbfError& e) {
    EXPECT_NE(std::string(e.what()).find("0 bytes wide"), std::string::npos) << e.what();
  }
  // The failed open leaves the table closed and creates no .mdx file beside the table, and
  // CheckMeasurementFile refuses the same file.
  EXPECT_FALSE(table.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "narrow.mdx"));
  EXPECT_THROW(CheckMeasurementFile(path), EDbfError);
}

}  // namespace
}  // namespace ionlog::table
