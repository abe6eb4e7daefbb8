/*
 * Tests that FileReplacement shows the old file until Commit and then the whole new one, in both
 * durability modes. A replacement destroyed without Commit leaves the old bytes and no temporary.
 * After Commit, TakeDevice keeps the new file held. ReplaceFileContents refuses a folder or a path
 * with a missing parent, with a reason.
 */
#include "table/replace_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/table/table_test_files.h"

namespace ionlog::table {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
 protected:
  // Counts every entry in the test folder, so a temporary left behind by a replacement shows up as
  // one extra.
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()));
  }

  ionlog::test::TempDir dir_;
  fs::path path_ = dir_.Path() / "file.bin";
};

TEST_F(ReplaceFileTest, TheOldFileUntilCommitThenTheWholeNewOne) {
  for (const Durability durability : {Durability::kSynced, Durability::kUnsynced}) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << "old";
    {
      // Destroyed at the end of this scope without Commit, so its bytes must never reach the file.
      FileReplacement abandoned(path_, durability);
      abandoned.Write("never seen");
    }
    EXPECT_EQ(test::ReadBytes(path_), "old");
    EXPECT_EQ(FilesInFolder(), 1u) << "no temporary left";

    FileReplacement file(path_, durability);
    const std::string big(3 << 20, 'x');  // more than the buffer holds
    file.Write("a");
    file.Write(big);
    // Overwrites the first byte, "a", after the large buffered write, so the file must end as "b"
    // followed by big.
    file.Device().WriteAt(0, "b", 1);
    std::string seenBeforeRename;
    // The callback reads the target before the new contents take its place, so it must still see
    // "old".
    file.Commit([&] { seenBeforeRename = test::ReadBytes(path_); });
    EXPECT_EQ(seenBeforeRename, "old");
    EXPECT_EQ(test::ReadBytes(path_), "b" + big);
    EXPECT_EQ(FilesInFolder(), 1u);

    // The new file stays held: no one else opens it exclusively.
    std::unique_ptr<FileDevice> held = file.TakeDevice();
    ASSERT_NE(held, nullptr);
    // While held lives an exclusive open fails, and it succeeds once held is reset.
    EXPECT_EQ(OpenFileDevice(path_, OpenMode::kExclusive), nullptr);
    held.reset();
    EXPECT_NE(OpenFileDevice(path_, OpenMode::kExclusive), nullptr);
  }
}

TEST_F(ReplaceFileTest, WhatCannotBeReplacedIsRefusedWithTheReason) {
  const fs::path folder = dir_.Path() / "folder";
  fs::create_directory(folder);
  for (const fs::path& path : {folder, dir_.Path() / "missing" / "file.bin"}) {
    SCOPED_TRACE(path.string());
    try {
      ReplaceFileContents(path, "x");
      ADD_FAILURE() << "replaced";
    } catch (const ReplaceError& error) {
      EXPECT_EQ(std::string(error.what()), "Unable to create file \"" + path.string() + "\"");
      EXPECT_FALSE(error.Reason().empty());
    }
  }
  EXPECT_TRUE(fs::is_directory(folder));
  // The one entry is the folder itself: a refused replacement leaves no temporary.
  EXPECT_EQ(FilesInFolder(), 1u);
}

}  // namespace
}  // namespace ionlog::table
