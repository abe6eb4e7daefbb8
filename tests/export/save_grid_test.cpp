/*
 * Tests SaveGrid and its helpers: the rule that puts a type's extension on a chosen name, the
 * folder the dialog starts in, and a complete save driven through FakeDialog. The fake records
 * each filter and folder shown, returns the name a test chose, and keeps the final name that
 * SaveGrid writes back. The DBF type hands the final path to the copy callback, while the other
 * types write their own file. The spreadsheet output is compared with GridAsXml and the fixture. A
 * forked child tests a write that fails part way.
 */
#include "export/save_grid.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/file_error.h"
#include "tests/export/measurement_fixture.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

// Only the extension of the last name part is replaced, whether parts are split by / or \. A dot
// in a folder name is ignored, "a.b.c" loses only ".c", and ".hidden" counts wholly as an
// extension.
TEST(SavePathTest, ExtensionRule) {
  const struct {
    const char* path;
    int type;
    const char* result;
  } cases[] = {
      {"/home/lab/report", kSpreadsheetType, "/home/lab/report.xls"},
      {"/home/lab/report.txt", kSpreadsheetType, "/home/lab/report.xls"},
      {"/home/lab/results.2011", kDbfType, "/home/lab/results.dbf"},
      {"/home/lab/report.xls", kDbfType, "/home/lab/report.dbf"},
      {"/home/lab.2011/report", kSpreadsheetType, "/home/lab.2011/report.xls"},
      {"C:\\lab.v2\\report", kDbfType, "C:\\lab.v2\\report.dbf"},
      {"/home/lab/a.b.c", kDbfType, "/home/lab/a.b.dbf"},
      {"/home/lab/.hidden", kSpreadsheetType, "/home/lab/.xls"},
      {"report", kDbfType, "report.dbf"},
      {"/home/lab/report.xls", kWorkbookType, "/home/lab/report.xlsx"},
      {"/home/lab/report.xlsx", kCsvType, "/home/lab/report.csv"},
      {"/home/lab/report.csv", kSpreadsheetType, "/home/lab/report.xls"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithExtension(c.path, ExtensionForType(c.type)), c.result) << c.path;
  }
}

TEST(SavePathTest, InitialFolder) {
  test::TempDir temp;
  const fs::path exe = "/opt/ionlog/bin";
  const fs::path db = temp.Path() / "run" / "DATA 1.DBF";
  fs::create_directory(db.parent_path());
  // The table file has not been written yet, so the executable's folder is used.
  EXPECT_EQ(InitialFolder(db.string(), exe), exe);  // gone
  std::ofstream(db) << "x";
  EXPECT_EQ(InitialFolder(db.string(), exe), db.parent_path());
  EXPECT_EQ(InitialFolder("", exe), exe);
  // An existing folder is not taken for a table.
  EXPECT_EQ(InitialFolder(db.parent_path().string(), exe), exe);  // a folder is not a table
}

class FakeDialog : public SaveDialog {
 public:
  bool accept = true;
  std::string chosen;  // what the user picks
  int type = kSpreadsheetType;
  std::string file_name;
  std::vector<std::string> shown;

  // Records each call. On accept, the chosen name becomes the current name, as a real dialog would
  // set it.
  bool Execute(std::string_view filter, const fs::path& folder) override {
    shown.push_back(std::string(filter) + " in " + folder.string());
    if (accept) file_name = chosen;
    return accept;
  }
  std::string FileName() const override { return file_name; }
  void SetFileName(const std::string& path) override { file_name = path; }
  int FilterIndex() const override { return type; }
};

class SaveGridTest : public MeasurementFixture {
 protected:
  void SetUp() override {
    MeasurementFixture::SetUp();
    // One record, so that the save has data and opens the dialog.
    Add({1, 12, 3, 1, "мВ", "pH", "7,05", "25,0", "13:05:09", "14.12.11", "", ""});
  }
  void Save() {
    SaveGrid(Grid(), path_.string(), "/opt/ionlog", dialog_,
             [&](const std::string& p) { copies_.push_back(p); });
  }
  std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  FakeDialog dialog_;
  std::vector<std::string> copies_;
};

TEST_F(SaveGridTest, SpreadsheetReplacesAnExistingFile) {
  const fs::path target = temp_.Path() / "report.xls";
  std::ofstream(target) << "old content that is longer than nothing";
  dialog_.chosen = (temp_.Path() / "report").string();
  Save();
  // The dialog starts in the table's folder and lists the four types.
  EXPECT_EQ(dialog_.shown,
            (std::vector<std::string>{
                "DBF files|*.dbf|XSL files|*.xls|Excel workbook|*.xlsx|CSV|*.csv in " +
                temp_.Path().string()}));
  // The ".xls" extension was added and written back to the dialog.
  EXPECT_EQ(dialog_.file_name, target.string());
  EXPECT_EQ(Read(target), GridAsXml(Grid()));
  EXPECT_TRUE(copies_.empty());
}

TEST_F(SaveGridTest, DbfTypeUnderAnXlsNameCopiesTheTable) {
  dialog_.type = kDbfType;
  // A name joined with a backslash comes out with the platform separator and the DBF extension.
  dialog_.chosen = temp_.Path().string() + "\\copy.xls";
  Save();
  const std::string expected = (temp_.Path() / "copy.dbf").string();
  EXPECT_EQ(copies_, std::vector<std::string>{expected});
  EXPECT_EQ(dialog_.file_name, expected);
  // Choosing DBF only copies the table. Nothing is written under the name that was typed.
  EXPECT_FALSE(fs::exists(temp_.Path() / "copy.xls"));
}

TEST_F(SaveGridTest, WorkbookAndCsvTypesWriteTheirOwnFiles) {
  // The same chosen name is used for both types. Each save replaces the extension with its own
  // type's.
  for (const int type : {kWorkbookType, kCsvType}) {
    dialog_.type = type;
    dialog_.chosen = (temp_.Path() / "report.xls").string();
    Save();
  }
  EXPECT_FALSE(fs::exists(temp_.Path() / "report.xls"));
  EXPECT_EQ(Read(temp_.Path() / "report.xlsx").substr(0, 4), "PK\x03\x04");  // a zip package
  // The CSV file begins with the three marker bytes shown.
  EXPECT_EQ(Read(temp_.Path() / "report.csv").substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(dialog_.file_name, (temp_.Path() / "report.csv").string());
  EXPECT_TRUE(copies_.empty());
}

TEST_F(SaveGridTest, CancelOrNoDataWritesNothing) {
  dialog_.accept = false;
  Save();
  EXPECT_EQ(dialog_.shown.size(), 1u);

  table_.Close();
  dialog_.accept = true;
  // With the table closed there is no data, so no dialog is shown and nothing is written.
  Save();
  EXPECT_EQ(dialog_.shown.size(), 1u);  // no dialog without data
  EXPECT_TRUE(copies_.empty());
  // Only the table file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.Path()), fs::directory_iterator()), 1);
}

TEST_F(SaveGridTest, UnwritableTargetReportsAndKeepsTheName) {
  dialog_.chosen = (temp_.Path() / "missing" / "report.txt").string();
  const std::string final_name = (temp_.Path() / "missing" / "report.xls").string();
  try {
    Save();
    FAIL() << "no error";
  } catch (const settings::FileError& e) {
    // The error names the final ".xls" path, not the typed ".txt" one, and the dialog keeps that
    // name.
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + final_name + "\"");
  }
  EXPECT_EQ(dialog_.file_name, final_name);
}

class SpreadsheetFileTest : public MeasurementFixture {
 protected:
  void Save(const fs::path& chosen) {
    dialog_.chosen = chosen.string();
    SaveGrid(Grid(), path_.string(), "/opt/ionlog", dialog_, [](const std::string&) {});
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  size_t FilesInFolder() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(temp_.Path()), fs::directory_iterator()));
  }

  FakeDialog dialog_;
  const fs::path target_ = temp_.Path() / "report.xls";
};

TEST_F(SpreadsheetFileTest, SavedFileIsByteForByteTheFixture) {
  for (const Row& row : EveryKindOfTextRows()) Add(row);
  // The older file is longer than nothing but is still replaced completely, with no leftover tail.
  std::ofstream(target_) << "an older, longer file that must not leave a tail behind ........";
  const size_t files = FilesInFolder();
  Save(target_);
  EXPECT_EQ(Read(target_), Read(fs::path(IONLOG_EXPORT_TEST_DATA) / "spreadsheet_small.xml"));
  EXPECT_EQ(FilesInFolder(), files);  // no temporary left behind
}

// A disk that fills up while the file is written (here: a limit on file size) leaves the old
// file as it was, no temporary beside it, and reports the file as not created.
TEST_F(SpreadsheetFileTest, FailedWriteKeepsTheOldFileAndReports) {
  const std::vector<Row> rows = EveryKindOfTextRows();
  for (int i = 0; i < 1500; ++i) {  // over a megabyte of spreadsheet
    Row row = rows[static_cast<size_t>(i) % rows.size()];
    row.nnote = std::to_string(i);
    Add(row);
  }
  const std::string old = "the spreadsheet saved last time";
  std::ofstream(target_) << old;
  const size_t files = FilesInFolder();

  // The limits apply only to the child process, so the test process can still read and compare
  // afterwards.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring the signal makes an oversized write fail with an error instead of killing the
    // child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 64 << 10 = 65536 bytes, far below the roughly one megabyte that these 1500 rows produce.
    const rlimit limit{64 << 10, 64 << 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      Save(target_);
    } catch (const settings::FileError& e) {
      ::_exit(std::string(e.what()) == "Unable to create file \"" + target_.string() + "\"" ? 0
                                                                                            : 2);
    } catch (...) {
      ::_exit(3);
    }
    ::_exit(1);  // no error reported
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or signal would mean no normal exit, and the check fails.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(target_), old);
  EXPECT_EQ(FilesInFolder(), files);
}

}  // namespace
}  // namespace ionlog::exporting
