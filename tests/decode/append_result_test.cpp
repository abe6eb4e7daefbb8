/*
 * Tests AppendResult, which turns a 31-byte meter reply into one new row of a measurement table.
 * Each test gets a fresh table from the fixture, feeds it replies built by Reply, and reads rows
 * back as texts by record number, indexed by Pos. A zero third argument stores a poll row stamped
 * with kNow. A nonzero one stores a notebook row that takes its time and date from the reply. A
 * duplicate key is refused differently in the two cases: the notebook call returns false, while
 * the poll call throws EDbfError.
 */
#include "device/task/append_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "table/dbf_error.h"
#include "table/table_commands.h"
#include "tests/support/temp_dir.h"

namespace ionlog::device {
namespace {

// Decimal comma and colon as time separator, as the expected "-45,3" and "09:05:03" show.
const LocaleFormat kLocale{",", ":"};
const DateTime kNow{2024, 3, 7, 9, 5, 3};

// Positions of the fields in the vector RowTexts returns.
enum Pos { kN, kNdev, kMode, kChan, kUnit, kIon, kValue, kT, kTime, kDate, kNote, kNnote };

// The value and temperature are copied as raw float bytes to offsets 11 and 15; entry goes to byte
// 5, so equal arguments give equal keys.
std::array<std::uint8_t, 31> Reply(float value, float temperature = 20.0f, int entry = 7) {
  std::array<std::uint8_t, 31> r{};
  r[0] = 0x40;
  r[3] = 3;
  r[5] = static_cast<std::uint8_t>(entry);
  r[7] = 2;
  r[8] = 2;
  r[9] = 1;
  r[10] = 2;
  std::memcpy(&r[11], &value, 4);
  std::memcpy(&r[15], &temperature, 4);
  r[19] = 8;
  r[22] = 1;
  r[23] = 2;
  r[24] = 24;
  return r;
}

class AppendResultTest : public testing::Test {
 protected:
  // Each test starts from an empty table in code page DBWINUS0, with its key index built and
  // controls disabled.
  AppendResultTest() {
    table::CreateMeasurementTable(path_, "DBWINUS0");
    table_.Open(path_);
    table_.CreateKeyIndex();
    table_.DisableControls();  // as during a task
  }

  std::vector<std::string> Row(std::uint32_t k) const { return table_.RowTexts(k); }

  test::TempDir dir_;
  std::filesystem::path path_ = dir_.Path() / "DATA 1.DBF";
  table::MeasurementTable table_;
};

TEST_F(AppendResultTest, PollRowGetsNextNumberAndAllFields) {
  EXPECT_TRUE(AppendResult(table_, Reply(-45.3f), 0, kNow, kLocale));
  const auto row = Row(1);
  EXPECT_EQ(row[kN], "1");
  EXPECT_EQ(row[kNdev], "3");
  EXPECT_EQ(row[kMode], "2");
  EXPECT_EQ(row[kChan], "1");
  EXPECT_EQ(row[kUnit], "мВ");
  EXPECT_EQ(row[kIon], "Eh");
  EXPECT_EQ(row[kValue], "-45,3");
  EXPECT_EQ(row[kT], "20,00 \u00B0C");
  EXPECT_EQ(row[kTime], "09:05:03");
  EXPECT_EQ(row[kDate], "07.03.24");
  EXPECT_EQ(row[kNnote], "");
  EXPECT_TRUE(table_.ControlsDisabled());  // the display pause of the task is kept
}

// N is the last row's N plus one, not the record count plus one: after the last row is set to 41,
// the second row gets 42.
TEST_F(AppendResultTest, NumberFollowsTheLastRowOnly) {
  AppendResult(table_, Reply(1.0f), 0, kNow, kLocale);
  table_.Last();
  table_.Edit();
  table_.FieldByName("N").SetAsInteger(41);
  table_.Post();
  AppendResult(table_, Reply(2.0f), 0, kNow, kLocale);
  EXPECT_EQ(Row(2)[kN], "42");
}

// Both calls carry entry 7 by default, so the second one repeats the key.
TEST_F(AppendResultTest, NotebookDuplicateIsRefusedSilently) {
  EXPECT_TRUE(AppendResult(table_, Reply(5.0f), 1, kNow, kLocale));
  EXPECT_FALSE(AppendResult(table_, Reply(5.0f), 2, kNow, kLocale));
  EXPECT_EQ(table_.RecordCount(), 1u);
  EXPECT_EQ(table_.State(), table::DatasetState::kBrowse);
  EXPECT_FALSE(table_.IndexActive());
  EXPECT_EQ(Row(1)[kNote], "Блокнот 001");
  EXPECT_EQ(Row(1)[kNnote], "7");
  EXPECT_EQ(Row(1)[kTime], "08:00:00");
  EXPECT_EQ(Row(1)[kDate], "01.02.24");
  // Another entry number makes another key.
  EXPECT_TRUE(AppendResult(table_, Reply(5.0f, 20.0f, 8), 3, kNow, kLocale));
  EXPECT_EQ(Row(2)[kN], "2");
}

// The throw leaves the table in browse state with one row.
TEST_F(AppendResultTest, PollDuplicateIsCancelledAndReported) {
  AppendResult(table_, Reply(5.0f), 0, kNow, kLocale);
  EXPECT_THROW(AppendResult(table_, Reply(5.0f), 0, kNow, kLocale), table::EDbfError);
  EXPECT_EQ(table_.RecordCount(), 1u);
  EXPECT_EQ(table_.State(), table::DatasetState::kBrowse);
  // The table goes on working: the next poll is stored.
  EXPECT_TRUE(AppendResult(table_, Reply(6.0f), 0, kNow, kLocale));
  EXPECT_EQ(Row(2)[kN], "2");
}

TEST_F(AppendResultTest, NanLeavesValueAndTemperatureEmpty) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(AppendResult(table_, Reply(nan, nan), 0, kNow, kLocale));
  EXPECT_EQ(Row(1)[kValue], "");
  EXPECT_EQ(Row(1)[kT], "");
  EXPECT_EQ(Row(1)[kUnit], "мВ");
}

TEST_F(AppendResultTest, ClosedTableFailsWithoutHarm) {
  table_.Close();
  EXPECT_THROW(AppendResult(table_, Reply(1.0f), 0, kNow, kLocale), table::EDbfError);
}

}  // namespace
}  // namespace ionlog::device
