// The index file as the measurement table's commands leave it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "table/file_device.h"
#include "table/index_file.h"
#include "table/index_writer.h"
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

// A file that stops taking writes for good after budget bytes, the write that crosses it
// stored in part: what a power cut in the middle of a page write leaves on the disk. At that
// moment cut runs, to copy the files aside as the next start of the program finds them.
class PowerCutDevice : public FileDevice {
 public:
  PowerCutDevice(std::unique_ptr<FileDevice> real, std::uint64_t budget, std::function<void()> cut)
      : real_(std::move(real)), budget_(budget), cut_(std::move(cut)) {}
  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size) override {
    return real_->ReadAt(offset, data, size);
  }
  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    if (down_) return false;
    if (size <= budget_) {
      budget_ -= size;
      return real_->WriteAt(offset, data, size);
    }
    real_->WriteAt(offset, data, static_cast<std::size_t>(budget_));
    down_ = true;
    cut_();
    return false;
  }
  std::uint64_t Size() override { return real_->Size(); }
  bool Truncate(std::uint64_t size) override { return !down_ && real_->Truncate(size); }
  bool Sync() override { return !down_ && real_->Sync(); }

 private:
  std::unique_ptr<FileDevice> real_;
  std::uint64_t budget_;
  std::function<void()> cut_;
  bool down_ = false;
};

// A power cut in the middle of the in-place index write of appended rows: the next open finds
// every row posted before it and rebuilds the index with all their keys.
TEST_F(TableIndexFileTest, PowerCutInAnIndexPageWriteLosesNothing) {
  // Budgets in bytes: inside the first node written, inside a later one (the rows below split
  // leaves, so several nodes are written).
  for (const std::uint64_t budget : {0u, 100u, 1024u + 512u, 3u * 1024u + 7u}) {
    SCOPED_TRACE("cut after " + std::to_string(budget) + " bytes");
    const fs::path folder = dir_.Path() / ("run" + std::to_string(budget));
    const fs::path crash = dir_.Path() / ("crash" + std::to_string(budget));
    fs::create_directories(folder);
    fs::create_directories(crash);
    const fs::path dbf = folder / "DATA 1.DBF";
    const fs::path mdx = folder / "DATA 1.mdx";
    commands_.NewTable(dbf.string());
    int posted = 0;
    auto post = [&](int count) {
      for (int i = 0; i < count; ++i, ++posted) {
        AppendValue(std::to_string(posted * 7919 % 100003) + ",5");
      }
    };
    post(200);
    IndexWriter* writer = target_.IndexFileWriter();
    ASSERT_NE(writer, nullptr);
    writer->SetMinimumInterval(std::chrono::hours(1));  // only Flush writes
    ASSERT_EQ(writer->Flush(), std::nullopt);
    bool cut = false;
    writer->SetFileOpener([&](const fs::path& path, OpenMode mode) {
      return std::make_unique<PowerCutDevice>(OpenFileDevice(path, mode), budget, [&] {
        cut = true;
        fs::copy_file(dbf, crash / dbf.filename());
        fs::copy_file(mdx, crash / mdx.filename());
      });
    });
    post(40);
    const int postedBeforeCut = posted;
    writer->Flush();
    ASSERT_TRUE(cut);
    commands_.CloseTable();

    const fs::path crashDbf = crash / dbf.filename();
    const fs::path crashMdx = crash / mdx.filename();
    const std::optional<IndexTagData> torn = ReadIndexFile(crashMdx);
    EXPECT_TRUE(!torn || torn->entries.size() != static_cast<std::size_t>(postedBeforeCut))
        << "the cut left the index file whole";

    commands_.OpenTable(crashDbf.string());
    ASSERT_TRUE(target_.IsOpen());
    EXPECT_EQ(target_.RecordCount(), static_cast<std::uint32_t>(postedBeforeCut));
    const std::optional<IndexTagData> rebuilt = ReadIndexFile(crashMdx);
    ASSERT_TRUE(rebuilt.has_value());
    std::vector<IndexKeyEntry> expected;
    for (int i = 0; i < postedBeforeCut; ++i) {
      expected.push_back({KeyOfValue(std::to_string(i * 7919 % 100003) + ",5"),
                          static_cast<std::uint32_t>(i + 1)});
    }
    std::sort(expected.begin(), expected.end(),
              [](const IndexKeyEntry& a, const IndexKeyEntry& b) { return a.key < b.key; });
    EXPECT_EQ(rebuilt->entries, expected);
    commands_.CloseTable();
  }
}

}  // namespace
}  // namespace ionlog::table
