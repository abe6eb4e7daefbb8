/*
 * Tests ReplacingFile, which collects written bytes in a temporary file beside the target and puts
 * it in place only on Commit. Until then the target keeps its old content. After Commit it has the
 * new bytes and its old mode bits, and no temporary remains. Destruction without Commit removes
 * the temporary. TempPath lets another writer fill the file by name, and a target reached through
 * a symlink is replaced behind the link. The constructor throws FileError for targets it cannot
 * replace.
 */
#include "export/replacing_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "settings/file_error.h"
#include "tests/support/temp_dir.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

size_t FilesIn(const fs::path& folder) {
  return static_cast<size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class ReplacingFileTest : public ::testing::Test {
 protected:
  test::TempDir temp_;
  // Declared after temp_, so the folder exists before this path is built from it.
  fs::path target_ = temp_.Path() / "out.csv";
};

TEST_F(ReplacingFileTest, OldFileStaysWholeUntilCommit) {
  // The unusual mode is checked after Commit to show that the replacement keeps it.
  std::ofstream(target_) << "old";
  ::chmod(target_.c_str(), 0640);
  {
    ReplacingFile file(target_);
    const std::string big(200000, 'x');  // more than the buffer holds
    file.Write("a");
    file.Write(big);
    file.Write("b");
    EXPECT_EQ(Read(target_), "old");
    file.Commit();
    EXPECT_EQ(Read(target_), "a" + big + "b");
  }
  struct stat st {};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // Only the target remains in the folder, so the temporary was not left behind.
  EXPECT_EQ(FilesIn(temp_.Path()), 1u);
}

TEST_F(ReplacingFileTest, AbandonedWriteLeavesTheOldFileAndNoTemporary) {
  std::ofstream(target_) << "old";
  {
    ReplacingFile file(target_);
    file.Write("partial");
  }
  EXPECT_EQ(Read(target_), "old");
  EXPECT_EQ(FilesIn(temp_.Path()), 1u);
}

TEST_F(ReplacingFileTest, WriterByNameAndThroughALink) {
  const fs::path real = temp_.Path() / "real.xlsx";
  std::ofstream(real) << "old";
  fs::create_symlink(real, target_);
  ReplacingFile file(target_);
  // A separate stream writes the temporary by name. Commit still moves it into place.
  std::ofstream(file.TempPath(), std::ios::binary) << "written by name";
  file.Commit();
  // The link stays a link, and the file it points to gets the new content.
  EXPECT_TRUE(fs::is_symlink(target_));
  EXPECT_EQ(Read(real), "written by name");
}

TEST_F(ReplacingFileTest, RefusesWhatCannotBeReplaced) {
  const fs::path read_only = temp_.Path() / "ro.csv";
  std::ofstream(read_only) << "keep";
  ::chmod(read_only.c_str(), 0444);
  // Root can write to the read-only file, so that case is skipped for root.
  const bool root = ::geteuid() == 0;  // root may write anyway
  for (const fs::path& p :
       {temp_.Path() / "missing" / "x.csv", fs::path(temp_.Path()), read_only}) {
    if (root && p == read_only) continue;
    try {
      ReplacingFile file(p);
      FAIL() << p;
    } catch (const settings::FileError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + p.string() + "\"");
    }
  }
  EXPECT_EQ(Read(read_only), "keep");
}

}  // namespace
}  // namespace ionlog::exporting
