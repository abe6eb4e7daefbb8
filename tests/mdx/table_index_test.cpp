// The index file as the measurement table's commands leave it.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "table/index_file.h"
#include "table/table_commands.h"
#include "tests/mdx/index_dump.h"
#include "tests/support/temp_dir.h"

namespace ionlog::table {
namespace {

namespace fs = std::filesystem;

class SilentWindow : public TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
};

std::string KeyOfValue(const std::string& value) {
  std::string key = value;
  key.resize(96, ' ');  // the other five key fields stay blank
  return key;
}

class TableIndexFileTest : public testing::Test {
 protected:
  TableIndexFileTest()
      : commands_(target_, window_,
                  {dir_.Path(), dir_.Path(), [] { return std::tm{}; }, "DB1251RU0"}) {}

  void AppendValue(const std::string& value) {
    target_.Append();
    target_.FieldByName("VALUE").SetAsText(value);
    target_.Post();
  }

  test::TempDir dir_;
  fs::path dbf_ = dir_.Path() / "DATA 1.DBF";
  fs::path mdx_ = dir_.Path() / "DATA 1.mdx";
  MeasurementTable target_;
  SilentWindow window_;
  TableCommands commands_;
};

TEST_F(TableIndexFileTest, IndexAfterPackHoldsRenumberedRecords) {
  commands_.NewTable(dbf_.string());
  const std::vector<std::string> values = {"9,1", "3,2", "7,3", "1,4", "5,5", "8,6", "2,7"};
  for (const std::string& value : values) AppendValue(value);

  // Rows 2 and 5 go; each delete packs the table and rewrites its index.
  target_.MoveTo(2);
  target_.Delete();
  target_.MoveTo(4);  // the old row 5
  target_.Delete();
  ASSERT_EQ(target_.RecordCount(), 5u);

  std::vector<IndexKeyEntry> expected = {{KeyOfValue("9,1"), 1},
                                         {KeyOfValue("7,3"), 2},
                                         {KeyOfValue("1,4"), 3},
                                         {KeyOfValue("8,6"), 4},
                                         {KeyOfValue("2,7"), 5}};
  std::sort(expected.begin(), expected.end(),
            [](const IndexKeyEntry& a, const IndexKeyEntry& b) { return a.key < b.key; });

  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "ID");
  EXPECT_EQ(read->expression, "VALUE+UNIT+T+DATE+TIME+NNOTE");
  EXPECT_TRUE(read->distinct);
  EXPECT_EQ(read->entries, expected);

  commands_.CloseTable();
  if (!IndexDumpAvailable()) {
    GTEST_SKIP() << "index_dump not found; install libdbd-xbase-perl";
  }
  EXPECT_EQ(IndexDump(mdx_), expected);
}

TEST_F(TableIndexFileTest, OpenReplacesAForeignIndexFile) {
  commands_.NewTable(dbf_.string());
  AppendValue("4,2");
  commands_.CloseTable();
  std::ofstream(mdx_, std::ios::binary | std::ios::trunc) << std::string(3000, 'x');

  commands_.OpenTable(dbf_.string());
  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->entries, (std::vector<IndexKeyEntry>{{KeyOfValue("4,2"), 1}}));
}

}  // namespace
}  // namespace ionlog::table
