// Opens the table that ionlog-logger.exe wrote under Wine (the Windows build's logger tests
// leave it in tests/windows/logger-run/) the way the window opens a table, and checks it
// against what that logger printed. scripts/test-windows.sh runs it after the Windows tests:
//   ionlog_windows_table_check FOLDER
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "broker/payload.h"
#include "table/index_file.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/support/no_table_window.h"
#include "tests/support/temp_dir.h"

namespace ionlog {
namespace {

namespace fs = std::filesystem;

fs::path g_folder;

std::vector<std::string> Lines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The index file as Windows wrote it holds the key of every row, each once.
TEST(WindowsWrittenTable, IndexFileHoldsEveryRowsKey) {
  const auto tag = table::ReadIndexFile(g_folder / "notebook.mdx");
  ASSERT_TRUE(tag.has_value()) << "no readable notebook.mdx in " << g_folder;
  EXPECT_EQ(tag->name, "ID");
  EXPECT_TRUE(tag->distinct);

  test::TempDir copy;
  fs::copy_file(g_folder / "notebook.dbf", copy.Path() / "notebook.dbf");
  table::MeasurementTable table;
  table.Open(copy.Path() / "notebook.dbf");
  table.CreateKeyIndex();
  std::vector<table::IndexKeyEntry> expected;
  for (const auto& [key, record] : table.KeyIndexEntries()) expected.push_back({key, record});
  EXPECT_EQ(expected.size(), 5u);
  EXPECT_EQ(tag->entries, expected);
}

// Opened as the window opens it, the rows are those the logger printed, byte for byte.
TEST(WindowsWrittenTable, WindowOpensTheRowsTheLoggerPrinted) {
  const std::vector<std::string> printed = Lines(g_folder / "notebook.out");
  ASSERT_EQ(printed.size(), 5u);
  test::TempDir copy;
  for (const char* name : {"notebook.dbf", "notebook.mdx"}) {
    fs::copy_file(g_folder / name, copy.Path() / name);
  }
  table::MeasurementTable table;
  test::NoTableWindow window;
  table::TableCommands commands(table, window);
  commands.OpenTable((copy.Path() / "notebook.dbf").string());
  ASSERT_TRUE(table.IsOpen());
  ASSERT_EQ(table.RecordCount(), printed.size());
  std::size_t i = 0;
  for (table.First(); !table.Eof(); table.Next(), ++i) {
    EXPECT_EQ(broker::BuildPayload(broker::CurrentRow(table), "notebook.dbf", "."), printed[i]);
  }
}

}  // namespace
}  // namespace ionlog

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER (tests/windows/logger-run of the Windows build)\n",
                 argv[0]);
    return 2;
  }
  ionlog::g_folder = argv[1];
  return RUN_ALL_TESTS();
}
