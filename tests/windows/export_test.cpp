#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "export/csv_export.h"
#include "export/replacing_file.h"
#include "export/xlsx_export.h"
#include "settings/file_error.h"
#include "tests/export/measurement_fixture.h"

// Saving on Windows: files replaced through MoveFileExW under wide names, and a build without
// the workbook writer.
namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::size_t FilesIn(const fs::path& folder) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

class WindowsExportTest : public MeasurementFixture {
 protected:
  // No narrow code page holds Cyrillic and Greek together.
  fs::path Target(const char8_t* name = u8"отчёт Ωμ.csv") const { return temp_.Path() / name; }
};

TEST_F(WindowsExportTest, ReplacesUnderAWideNameOnlyWhenComplete) {
  std::ofstream(Target(), std::ios::binary) << "old";
  {
    ReplacingFile file(Target());
    file.Write(std::string(200000, 'x'));  // more than the buffer holds
    EXPECT_EQ(Read(Target()), "old");
    // Abandoned: the old file stays, the temporary goes.
  }
  EXPECT_EQ(Read(Target()), "old");
  EXPECT_EQ(FilesIn(temp_.Path()), 2u);  // the table and the old file

  Add({1, 12, 3, 1, "pH", "H", "7.05", "21.3", "10:00:00", "01.02.26", "проба", ""});
  WriteCsv(Grid(), Target());
  const std::string csv = Read(Target());
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(csv.find("проба"), std::string::npos) << csv;
  EXPECT_EQ(FilesIn(temp_.Path()), 2u);
}

TEST_F(WindowsExportTest, ReadOnlyFileIsNotReplaced) {
  std::ofstream(Target(), std::ios::binary) << "kept";
  ASSERT_TRUE(::SetFileAttributesW(Target().c_str(), FILE_ATTRIBUTE_READONLY));
  Add({1, 12, 3, 1, "pH", "H", "7.05", "", "", "", "", ""});
  EXPECT_THROW(WriteCsv(Grid(), Target()), settings::FileError);
  EXPECT_EQ(Read(Target()), "kept");
  ::SetFileAttributesW(Target().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsExportTest, WorkbookSaysItIsNotInThisBuild) {
  const fs::path workbook = Target(u8"отчёт.xlsx");
  WriteWorkbook(Grid(), workbook);  // without data nothing is asked of it
  Add({1, 12, 3, 1, "pH", "H", "7.05", "", "", "", "", ""});
  try {
    WriteWorkbook(Grid(), workbook);
    FAIL() << "written";
  } catch (const settings::FileError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create file \"", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("not available in this build"), std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(fs::exists(workbook));
}

}  // namespace
}  // namespace ionlog::exporting
