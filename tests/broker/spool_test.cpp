/*
 * Checks the spool that holds rows beside a table until they are acknowledged. Each appended row
 * is one line of the file. DropFront removes rows from Pending at once but from the file only as
 * trimming catches up, and reopening reads the lines back. A torn last line is discarded on open,
 * a full drain empties the file, and a folder that cannot be written is reported with its path.
 */
#include "broker/spool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

namespace fs = std::filesystem;

// Reads the file in binary so the spool's line endings are compared byte for byte.
std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Spool, BesideTheTable) {
  // The extension, whatever its case, is replaced by .spool, and a name without one gets .spool
  // added.
  EXPECT_EQ(Spool::PathFor("/data/DATA 1.DBF"), fs::path("/data/DATA 1.spool"));
  EXPECT_EQ(Spool::PathFor("/data/t.dbf"), fs::path("/data/t.spool"));
  EXPECT_EQ(Spool::PathFor("/data/table"), fs::path("/data/table.spool"));
}

TEST(Spool, RowsLeaveOnlyWhenAcknowledgedAndSurviveAReopen) {
  test::TempDir dir;
  const fs::path path = dir.Path() / "t.spool";
  {
    Spool spool(path);
    for (const char* row : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) spool.Append(row);
    spool.DropFront(1);
    // Not yet trimmed: a crash now sends row 1 again rather than losing any.
    EXPECT_EQ(spool.Pending(), (std::deque<std::string>{"{\"n\":2}", "{\"n\":3}"}));
  }
  Spool again(path);
  // Row 1 may still be in the file after the DropFront above, so two or three rows can come back;
  // only the last one is fixed.
  ASSERT_GE(again.Pending().size(), 2u);
  EXPECT_EQ(again.Pending().back(), "{\"n\":3}");
  again.DropFront(again.Pending().size());
  EXPECT_EQ(FileText(path), "");
  again.Append("{\"n\":4}");
  EXPECT_EQ(FileText(path), "{\"n\":4}\n");
}

TEST(Spool, TornLastLineIsDroppedNotGluedToTheNext) {
  test::TempDir dir;
  const fs::path path = dir.Path() / "t.spool";
  std::ofstream(path, std::ios::binary) << "{\"n\":1}\n{\"n\":2}\n{\"n\":";
  Spool spool(path);
  EXPECT_EQ(spool.Pending(), (std::deque<std::string>{"{\"n\":1}", "{\"n\":2}"}));
  spool.Append("{\"n\":3}");
  EXPECT_EQ(FileText(path), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n");
}

TEST(Spool, LongBacklogIsTrimmedAsItDrains) {
  test::TempDir dir;
  const fs::path path = dir.Path() / "t.spool";
  Spool spool(path);
  for (int n = 0; n < 2000; ++n) spool.Append("{\"n\":" + std::to_string(n) + "}");
  spool.DropFront(1500);
  EXPECT_EQ(spool.Pending().front(), "{\"n\":1500}");
  // The acknowledged front is gone from the file too (at most one trimming step behind).
  Spool reopened(path);
  EXPECT_LE(reopened.Pending().size(), 500u + 511u);
  EXPECT_EQ(reopened.Pending().back(), "{\"n\":1999}");
}

TEST(Spool, UnwritableFolderSaysWhich) {
  try {
    Spool spool("/nonexistent-folder/t.spool");
    FAIL() << "opened";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/t.spool"), std::string::npos);
  }
}

}  // namespace
}  // namespace ionlog::broker
