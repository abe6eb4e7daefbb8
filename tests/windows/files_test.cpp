#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "settings/file_error.h"
#include "settings/file_replace.h"
#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "table/language_driver.h"
#include "table/measurement_table.h"
#include "table/system_folders.h"
#include "table/table_commands.h"
#include "tests/support/temp_dir.h"

namespace ionlog {
namespace {

namespace fs = std::filesystem;

// Names no narrow Windows code page holds all of: Cyrillic and Greek together.
const fs::path kFolder = fs::path(u8"Данные αβγ");
const fs::path kTable = fs::path(u8"Измерения Ωμ.dbf");

class WindowsFilesTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.Path() / kFolder;
    fs::create_directories(folder_);
    table_ = folder_ / kTable;
    table::CreateMeasurementTable(table_, "DB1251RU0");
  }

  test::TempDir dir_;
  fs::path folder_;
  fs::path table_;
};

TEST_F(WindowsFilesTest, ExclusiveOpenKeepsEveryOtherOpenOut) {
  using table::DbfFile;
  using table::OpenMode;
  {
    auto held = DbfFile::Open(table_, OpenMode::kExclusive);
    EXPECT_THROW(DbfFile::Open(table_, OpenMode::kExclusive), table::EDbfError);
    EXPECT_THROW(DbfFile::Open(table_, OpenMode::kShared), table::EDbfError);
    // Nor may any other program write it (the system checks the share mode for everyone),
    // while a plain reader such as a backup may still read.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE writer =
        ::CreateFileW(table_.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    HANDLE reader =
        ::CreateFileW(table_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    ::CloseHandle(reader);
    // Creating over a held table does not empty it.
    EXPECT_THROW(DbfFile::Create(table_, table::TableLevel::kDbase7, table::MeasurementFields(), {}),
                 table::EDbfError);
  }
  {
    auto reader = DbfFile::Open(table_, OpenMode::kShared);
    auto second = DbfFile::Open(table_, OpenMode::kShared);  // readers share
    EXPECT_THROW(DbfFile::Open(table_, OpenMode::kExclusive), table::EDbfError);
  }
  EXPECT_NO_THROW(DbfFile::Open(table_, OpenMode::kExclusive));  // released on close
}

TEST_F(WindowsFilesTest, TableRowsSurvivePackAndReopenUnderAWideName) {
  {
    table::MeasurementTable table;
    table.Open(table_);
    table.CreateKeyIndex();
    for (const char* value : {"7.01", "7.02", "7.03"}) {
      table.Append();
      table.FieldByName("VALUE").SetAsText(value);
      table.FieldByName("NOTE").SetAsText("проба");
      table.Post();
    }
    table.First();
    table.Delete();
    table.Pack();  // replaces the file by rename while the table stays open
    EXPECT_EQ(table.RecordCount(), 2u);
  }
  table::MeasurementTable again;
  again.Open(table_);
  ASSERT_EQ(again.RecordCount(), 2u);
  again.First();
  EXPECT_EQ(again.FieldByName("VALUE").AsText(), "7.02");
  EXPECT_EQ(again.FieldByName("NOTE").AsText(), "проба");
  EXPECT_TRUE(fs::exists(fs::path(table_).replace_extension(".mdx")));
  // Nothing left behind by the replacements.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2);
}

TEST_F(WindowsFilesTest, ReplaceByRenameOnAWideName) {
  const fs::path ini = folder_ / u8"Настройки.ini";
  settings::ReplaceFileContents(ini, "[Main]\r\nComPort=COM1\r\n");
  settings::ReplaceFileContents(ini, "[Main]\r\nComPort=COM3\r\n");
  std::string bytes;
  ASSERT_TRUE(settings::ReadFileContents(ini, bytes));
  EXPECT_EQ(bytes, "[Main]\r\nComPort=COM3\r\n");
  EXPECT_FALSE(settings::ReadFileContents(folder_ / u8"нет.ini", bytes));

  // A read-only file is not replaced, and no temporary file stays behind.
  ASSERT_TRUE(::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_THROW(settings::ReplaceFileContents(ini, "x"), settings::FileError);
  ::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_TRUE(settings::ReadFileContents(ini, bytes));
  EXPECT_EQ(bytes, "[Main]\r\nComPort=COM3\r\n");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++files;
  EXPECT_EQ(files, 2);  // the table and the settings file

  // A file another program holds open without sharing cannot be replaced; it keeps its bytes.
  HANDLE held = ::CreateFileW(ini.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(settings::ReplaceFileContents(ini, "x"), settings::FileError);
  ::CloseHandle(held);
  ASSERT_TRUE(settings::ReadFileContents(ini, bytes));
  EXPECT_EQ(bytes, "[Main]\r\nComPort=COM3\r\n");
}

TEST(WindowsSystem, FoldersAndLanguageDriverComeFromTheSystem) {
  const fs::path exe = table::ExecutableFolder();
  EXPECT_TRUE(fs::is_directory(exe)) << exe;
  EXPECT_TRUE(table::IsWritableFolder(exe));
  EXPECT_FALSE(table::IsWritableFolder(exe / "no such folder"));
  EXPECT_FALSE(table::DocumentsFolder().empty());
  // Program Files and the Windows folder are the system's, a build folder is not.
  EXPECT_FALSE(table::IsSystemLocation(exe));
  for (const wchar_t* variable : {L"ProgramFiles", L"SystemRoot"}) {
    wchar_t value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(variable, value, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    EXPECT_TRUE(table::IsSystemLocation(value)) << n;
    EXPECT_TRUE(table::IsSystemLocation(fs::path(value) / L"ionlog" / L"bin"));
    EXPECT_FALSE(table::IsSystemLocation(std::wstring(value) + L" data"));
  }

  const table::UserLocale locale = table::CurrentUserLocale();
  EXPECT_EQ(locale.ansiCodePage, static_cast<int>(::GetACP()));
  EXPECT_EQ(locale.localeId, ::GetUserDefaultLCID() & 0xFFFF);
  // A Russian system gives the driver of the tables the program was made for.
  EXPECT_EQ(table::LanguageDriverName({1251, 0x0419}), "DB1251RU0");
}

}  // namespace
}  // namespace ionlog
