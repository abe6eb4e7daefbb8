// What other programs, and the files after a power cut, see of a table that is open and being
// appended to; and what a full disk does to the table files.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "table/dbf_error.h"
#include "table/index_file.h"
#include "tests/table/table_fixture.h"
#include "tests/table/table_test_files.h"

namespace ionlog::table {
namespace {

using test::Dword;
using test::MessageOf;
using test::ReadBytes;

// Polls until done holds, at most limit.
bool Within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::size_t IndexKeysOnDisk(const std::filesystem::path& mdx) {
  const auto tag = ReadIndexFile(mdx);
  return tag ? tag->entries.size() : 0;
}

class OpenTableFilesTest : public test::TableFixture {
 protected:
  std::filesystem::path Mdx() const { return TablePath().replace_extension(".mdx"); }
};

// Rows appended in a burst hold the header back, but not for good, also when no further row
// comes; the index file follows the rows while the table stays open. The events are waited for
// (a loaded machine may be slow), not timed.
TEST_F(OpenTableFilesTest, HeaderAndIndexFileCatchUpWhileTheTableStaysOpen) {
  commands_.NewTable(TablePath().string());
  for (int i = 0; i < 5; ++i) AddRow(std::to_string(i) + ".00");
  ASSERT_EQ(table_.RecordCount(), 5u);

  EXPECT_TRUE(Within(std::chrono::seconds(20),
                     [&] { return Dword(ReadBytes(TablePath()), 4) == 5; }));
  EXPECT_TRUE(Within(std::chrono::seconds(20), [&] { return IndexKeysOnDisk(Mdx()) == 5; }));
  EXPECT_TRUE(table_.IsOpen());

  // What another program reads of the open files holds every row.
  const auto tag = ReadIndexFile(Mdx());
  ASSERT_TRUE(tag.has_value());
  const auto entries = table_.KeyIndexEntries();
  ASSERT_EQ(tag->entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(tag->entries[i].key, entries[i].first);
    EXPECT_EQ(tag->entries[i].record, entries[i].second);
  }
}

// The index file is rewritten at most about once a second while rows keep coming.
TEST_F(OpenTableFilesTest, IndexFileIsNotRewrittenForEveryRow) {
  commands_.NewTable(TablePath().string());
  const auto written = [&] { return std::filesystem::last_write_time(Mdx()); };
  AddRow("0.00");
  ASSERT_TRUE(Within(std::chrono::milliseconds(2500), [&] { return IndexKeysOnDisk(Mdx()) == 1; }));
  const auto first = written();
  for (int i = 1; i < 20; ++i) AddRow(std::to_string(i) + ".00");
  // Right after the burst the file still holds the state of the write before it.
  EXPECT_EQ(written(), first);
  EXPECT_TRUE(Within(std::chrono::milliseconds(2500), [&] { return IndexKeysOnDisk(Mdx()) == 20; }));
}

// An open writes the index file once; a close after nothing changed leaves it alone, and
// appended rows reach it through the shared keys, also past a fold of the recent keys.
TEST_F(OpenTableFilesTest, AnIndexThatDidNotChangeIsNotWrittenAgain) {
  commands_.NewTable(TablePath().string());
  for (int i = 0; i < 1100; ++i) AddRow(std::to_string(i) + ".00");
  commands_.CloseTable();
  ASSERT_EQ(IndexKeysOnDisk(Mdx()), 1100u);

  // A whole second: the Windows build's C++ library sets file times to the second.
  const auto old = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  std::filesystem::last_write_time(Mdx(), old);
  commands_.OpenTable(TablePath().string());
  const auto opened = std::filesystem::last_write_time(Mdx());
  EXPECT_NE(opened, old);
  std::filesystem::last_write_time(Mdx(), old);
  commands_.CloseTable();
  EXPECT_EQ(std::filesystem::last_write_time(Mdx()), old);

  commands_.OpenTable(TablePath().string());
  AddRow("late");
  commands_.CloseTable();
  const auto tag = ReadIndexFile(Mdx());
  ASSERT_TRUE(tag);
  ASSERT_EQ(tag->entries.size(), 1101u);
  EXPECT_TRUE(std::is_sorted(tag->entries.begin(), tag->entries.end(),
                             [](const auto& a, const auto& b) { return a.key < b.key; }));
}

// When the index file cannot be written the table opens, takes rows and closes all the same;
// the index lives in memory, the status bar says why, and the old file stays as it was.
TEST_F(OpenTableFilesTest, FailedIndexWritesNeitherStopTheTableNorTouchTheOldFile) {
  commands_.NewTable(TablePath().string());
  AddRow("1.00");
  commands_.CloseTable();
  {
    // Not the file the rows make (another program's), so the next open must write it.
    std::fstream mdx(Mdx(), std::ios::in | std::ios::out | std::ios::binary);
    mdx.seekp(-1, std::ios::end);
    mdx.put('x');
  }
  const std::string old = ReadBytes(Mdx());
  ASSERT_FALSE(old.empty());
  {
#ifdef _WIN32
    // Another program holds the index file and lets no one replace it.
    HANDLE holder = ::CreateFileW(Mdx().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    struct Release {
      HANDLE handle;
      ~Release() { ::CloseHandle(handle); }
    } release{holder};
#else
    // Files may grow to 2 KiB only, as on a full disk: the table's rows fit, no index file does.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    limit.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    struct Restore {
      rlimit limit;
      void (*signal)(int);
      ~Restore() {
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, signal);
      }
    } restore{old_limit, old_signal};
#endif

    commands_.OpenTable(TablePath().string());
    ASSERT_TRUE(table_.IsOpen());
    ASSERT_FALSE(window_.statuses.empty());
    const std::string failed = window_.statuses.back();
    EXPECT_EQ(failed.rfind("Index file not written: ", 0), 0u);
#ifndef _WIN32
    EXPECT_EQ(failed, "Index file not written: File too large");
#endif
    AddRow("2.00");
    // The index in memory still refuses a repeated key.
    EXPECT_EQ(MessageOf([&] { AddRow("2.00"); }).rfind("Key violation.", 0), 0u);
    table_.Cancel();
    window_.statuses.clear();
    commands_.CloseTable();
    EXPECT_FALSE(table_.IsOpen());
    EXPECT_EQ(window_.statuses, std::vector<std::string>{failed});
  }
  EXPECT_EQ(ReadBytes(Mdx()), old);
  EXPECT_EQ(Dword(ReadBytes(TablePath()), 4), 2u);
}

#ifndef _WIN32  // fork and resource limits
// A table that cannot be written whole on a full disk leaves no file and no folder behind.
TEST_F(OpenTableFilesTest, CreateOnAFullDiskLeavesNothing) {
  const auto folder = dir_.Path() / "bin" / "Data 14 12 2011 13 05 09";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Files may not grow beyond 100 bytes: the 646-byte table does not fit.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string message = MessageOf([&] { commands_.NewTable(""); });
    ::_exit(message == "Error while writing occurred. (Disk full?)" ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "DATA 1.DBF"));
  EXPECT_FALSE(std::filesystem::exists(folder));
}

// A damaged file whose size claims millions of 1-byte rows (its one field is 0 bytes long; it
// lacks the key fields, since keys of 0 bytes are refused before a row is read, so it is read
// without an index and stays open) opens without asking for memory by that claim.
TEST_F(OpenTableFilesTest, OpenReservesNoMemoryForRowsTheFileOnlyClaims) {
  const std::vector<DbfFieldDef> fields = {{"NOTE", 'C', 0, 0}};
  DbfFile::Create(TablePath(), TableLevel::kDbase3, fields, {});
  constexpr std::uintmax_t kRows = 24u << 20;
  // After the header (32 bytes, 32 for the field, the terminator), zero bytes: rows, sparse.
  std::filesystem::resize_file(TablePath(), 65 + kRows);
  {
    // The header claims the rows too (record count, little-endian at offset 4).
    std::fstream file(TablePath(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(4);
    for (int i = 0; i < 4; ++i) file.put(static_cast<char>((kRows >> (8 * i)) & 0xFF));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for what the open needs, far less than 8 bytes per claimed row.
    rlimit limit{};
    ::getrlimit(RLIMIT_AS, &limit);
    std::ifstream statm("/proc/self/statm");
    std::uintmax_t pages = 0;
    statm >> pages;
    limit.rlim_cur = pages * static_cast<std::uintmax_t>(::sysconf(_SC_PAGESIZE)) + (96u << 20);
    ::setrlimit(RLIMIT_AS, &limit);
    try {
      try {
        table_.OpenIndexed(TablePath());
      } catch (const EDbfError&) {
        // The key fields are missing: said, and the table stays open without its index.
      }
      ::_exit(table_.RecordCount() == kRows ? 0 : 2);
    } catch (...) {
      ::_exit(1);
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

#endif

}  // namespace
}  // namespace ionlog::table
