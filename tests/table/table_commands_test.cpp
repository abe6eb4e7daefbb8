#include "table/table_commands.h"

#include <gtest/gtest.h>

#include "table/dbf_error.h"
#include "table/index_file.h"
#include "table/path_text.h"
#include "table/system_folders.h"
#include "tests/table/table_fixture.h"
#include "tests/table/table_test_files.h"

namespace ionlog::table {
namespace {

using test::MessageOf;
using test::ReadBytes;

class TableCommandsTest : public test::TableFixture {};

TEST_F(TableCommandsTest, NewTableWithoutPathGoesBesideTheProgram) {
  commands_.NewTable("");
  const auto path = dir_.Path() / "bin" / "Data 14 12 2011 13 05 09" / "DATA 1.DBF";
  ASSERT_TRUE(table_.IsOpen());
  EXPECT_EQ(table_.Path(), path);
  EXPECT_EQ(ReadBytes(path).size(), 646u);
  EXPECT_TRUE(
      std::filesystem::exists(dir_.Path() / "bin" / "Data 14 12 2011 13 05 09" / "DATA 1.mdx"));
  EXPECT_EQ(window_.caption, "Чтение данных - " + path.string());
  EXPECT_EQ(window_.db, path.string());
  EXPECT_EQ(window_.counts.back(), "0 records");
  AddRow("1.00");
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 1);
  EXPECT_EQ(window_.counts.back(), "1 records");
}

TEST_F(TableCommandsTest, NewTableFallsBackToDocumentsWhenTheProgramFolderIsNotWritable) {
  // A program folder that cannot hold a new folder (here: it is a file).
  const auto blocked = dir_.Path() / "blocked";
  test::WriteBytes(blocked, "x");
  auto environment = Environment(dir_.Path());
  environment.executableFolder = blocked;
  MeasurementTable table;
  test::RecordingWindow window;
  TableCommands commands(table, window, environment);
  commands.NewTable("");
  EXPECT_EQ(table.Path(), dir_.Path() / "Documents" / "Data 14 12 2011 13 05 09" / "DATA 1.DBF");
}

// New tables go beside the program only for a portable copy; an installed program's folder
// is left alone even when this user (root) could write there.
TEST_F(TableCommandsTest, NewTablesGoBesideAPortableCopyOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX system folders; the Windows ones are tested with the Windows backends";
#endif
  const std::filesystem::path documents = dir_.Path() / "Documents";
  const std::filesystem::path portable = dir_.Path() / "portable";
  std::filesystem::create_directories(portable);
  const std::filesystem::path blocked = dir_.Path() / "blocked";  // a file: no folder fits in it
  test::WriteBytes(blocked, "x");
  // A portable-looking path that leads into the system.
  const std::filesystem::path linked = dir_.Path() / "linked";
  std::filesystem::create_directory_symlink("/usr/bin", linked);
  const struct {
    std::filesystem::path program;
    std::filesystem::path expected;
  } cases[] = {
      {portable, portable},
      // As root /usr/bin is writable: root is no exception.
      {"/usr/bin", documents},
      {linked, documents},
      {blocked, documents},
      {"", documents},
  };
  for (const auto& c : cases) {
    auto environment = Environment(dir_.Path());
    environment.executableFolder = c.program;
    MeasurementTable table;
    test::RecordingWindow window;
    TableCommands commands(table, window, environment);
    EXPECT_EQ(commands.NewTableFolder(), c.expected) << c.program;
    commands.NewTable("");
    EXPECT_EQ(table.Path(), c.expected / "Data 14 12 2011 13 05 09" / "DATA 1.DBF") << c.program;
    table.Close();
    std::filesystem::remove_all(c.expected / "Data 14 12 2011 13 05 09");
  }
  EXPECT_FALSE(std::filesystem::exists("/usr/bin/Data 14 12 2011 13 05 09"));
}

TEST(SystemLocationTest, TheSystemsFoldersAndNothingElse) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX system folders; the Windows ones are tested with the Windows backends";
#endif
  const struct {
    const char* folder;
    bool system;
  } cases[] = {
      {"/usr", true},          {"/usr/bin", true},      {"/usr/local/bin", true},
      {"/opt/ionlog/bin", true}, {"/bin", true},        {"/sbin", true},
      {"/lib", true},          {"/lib64", true},        {"/etc/ionlog", true},
      {"/var/lib/ionlog", true}, {"/usr/bin/../lib", true},
      {"/", false},            {"/home/user/ionlog", false}, {"/srv/ionlog", false},
      {"/usrdata", false},     {"/tmp/usr/bin", false}, {"/home/user/opt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSystemLocation(c.folder), c.system) << c.folder;
}

// Paths come as UTF-8 text on every system: a Cyrillic or Greek name is the file made, opened,
// copied and continued in, and the text shown and stored.
TEST_F(TableCommandsTest, NamesInAnyScriptAreTheFilesUsed) {
  const std::filesystem::path folder = TablePath().parent_path();
  const std::filesystem::path table = folder / std::filesystem::path(u8"Данные Ωμ 1.dbf");
  const std::string text = PathText(table);
  commands_.NewTable(text);
  ASSERT_TRUE(table_.IsOpen());
  EXPECT_EQ(table_.Path(), table);
  EXPECT_EQ(window_.db, text);
  EXPECT_EQ(window_.caption, "Чтение данных - " + text);
  AddRow("1.00");
  const std::filesystem::path copy = folder / std::filesystem::path(u8"Копия Ωμ.dbf");
  commands_.CopyTable(PathText(copy));
  EXPECT_EQ(table_.Path(), copy);
  EXPECT_TRUE(std::filesystem::exists(folder / std::filesystem::path(u8"Копия Ωμ.mdx")));
  EXPECT_EQ(NextTableInSeries(table), folder / std::filesystem::path(u8"Данные Ωμ 2.dbf"));
}

TEST_F(TableCommandsTest, NewTableReplacesAnExistingTable) {
  commands_.NewTable(TablePath().string());
  AddRow("1.00");
  AddRow("2.00");
  commands_.NewTable(TablePath().string());
  EXPECT_EQ(table_.RecordCount(), 0u);
  EXPECT_EQ(window_.counts.back(), "0 records");
}

TEST_F(TableCommandsTest, NewTableWhereNoFileCanBeCreated) {
  const auto path = dir_.Path() / "no such folder" / "t.dbf";
  EXPECT_EQ(MessageOf([&] { commands_.NewTable(path.string()); }),
            "Unable to open file \"" + path.string() + "\"");
  EXPECT_FALSE(table_.IsOpen());
}

TEST_F(TableCommandsTest, OpenTableOfAMissingFileLeavesNoTableOpen) {
  commands_.NewTable(TablePath().string());
  window_.counts.clear();
  commands_.OpenTable((dir_.Path() / "gone.dbf").string());
  EXPECT_FALSE(table_.IsOpen());
  EXPECT_EQ(window_.caption, " ");
  EXPECT_EQ(window_.db, TablePath().string());
  EXPECT_TRUE(window_.counts.empty());
}

TEST_F(TableCommandsTest, CloseAndReopenKeepsEveryRowAndStandsOnTheLast) {
  commands_.NewTable(TablePath().string());
  AddRow("1.00");
  AddRow("2.00");
  AddRow("3.00");
  commands_.CloseTable();
  EXPECT_FALSE(table_.IsOpen());
  EXPECT_EQ(window_.counts.back(), "3 records");
  commands_.OpenTable(TablePath().string());
  EXPECT_EQ(window_.counts.back(), "3 records");
  EXPECT_EQ(table_.RecNo(), 3u);
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST_F(TableCommandsTest, SecondProgramCannotOpenTheTable) {
  commands_.NewTable(TablePath().string());
  MeasurementTable other;
  test::RecordingWindow window;
  TableCommands commands(other, window, Environment(dir_.Path()));
  EXPECT_EQ(MessageOf([&] { commands.OpenTable(TablePath().string()); }),
            "Unable to open file \"" + TablePath().string() + "\"");
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(window.caption, "Сбор данных");
  EXPECT_EQ(window.db, "");
}

TEST_F(TableCommandsTest, OpenBuildsTheIndexFileFromTheRows) {
  commands_.NewTable(TablePath().string());
  AddRow("2.00");
  AddRow("1.00", "7");
  commands_.CloseTable();
  // Whatever index file lies there is not trusted.
  test::WriteBytes(TablePath("t.mdx"), "garbage");
  commands_.OpenTable(TablePath().string());
  const auto tag = ReadIndexFile(TablePath("t.mdx"));
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->name, "ID");
  EXPECT_EQ(tag->expression, "VALUE+UNIT+T+DATE+TIME+NNOTE");
  EXPECT_EQ(tag->keyLength, 96);
  EXPECT_TRUE(tag->distinct);
  ASSERT_EQ(tag->entries.size(), 2u);
  EXPECT_EQ(tag->entries[0].record, 2u);  // "1.00" sorts first
  EXPECT_EQ(tag->entries[0].key.substr(0, 4), "1.00");
  EXPECT_EQ(test::Byte(ReadBytes(TablePath()), 28), 1u);
}

TEST_F(TableCommandsTest, TableWithRepeatedKeysOpensWithBothRows) {
  // Two rows with one key, as another program could leave them.
  CreateMeasurementTable(TablePath(), "");
  {
    auto file = DbfFile::Open(TablePath(), OpenMode::kExclusive);
    for (int n : {1, 2}) {
      std::string record = file->BlankRecord();
      SetFieldInteger(record, file->Fields()[0], n);
      SetFieldText(record, file->Fields()[6], "5.00");
      file->Append(record);
    }
  }
  commands_.OpenTable(TablePath().string());
  EXPECT_EQ(table_.RecordCount(), 2u);
  ASSERT_EQ(table_.KeyIndexEntries().size(), 1u);
  EXPECT_EQ(table_.KeyIndexEntries()[0].second, 1u);

  // Its copy stops at the second row with the key violation; the table stays open.
  const auto copy = TablePath("copy.dbf");
  EXPECT_EQ(MessageOf([&] { commands_.CopyTable(copy.string()); }),
            "Key violation. (Key already present in file).\r\nIndex: ID\r\nRecord=1 Key='5.00'.");
  EXPECT_TRUE(table_.IsOpen());
  EXPECT_EQ(table_.Path(), TablePath());
  EXPECT_EQ(window_.db, TablePath().string());
  EXPECT_EQ(DbfFile::Open(copy, OpenMode::kShared)->RecordCount(), 1u);
}

TEST_F(TableCommandsTest, CopyTableWritesALevel3CopyAndOpensIt) {
  commands_.NewTable(TablePath().string());
  AddRow("1.00", "", "первая");
  AddRow("-2.50", "12");
  const auto copy = TablePath("report.dbf");
  commands_.CopyTable(copy.string());
  const std::string bytes = ReadBytes(copy);
  EXPECT_EQ(test::Byte(bytes, 0), 0x03u);
  EXPECT_EQ(test::Word(bytes, 8), 417u);
  EXPECT_EQ(bytes.size(), 417u + 2 * 397 + 1);
  // Same rows, byte for byte, after the flag.
  const std::string original = ReadBytes(TablePath());
  EXPECT_TRUE(bytes.substr(417, 2 * 397) == original.substr(645, 2 * 397));
  EXPECT_TRUE(ReadIndexFile(TablePath("report.mdx")).has_value());
  EXPECT_EQ(table_.Path(), copy);
  EXPECT_EQ(window_.db, copy.string());
  EXPECT_EQ(window_.caption, "Чтение данных - " + copy.string());
  EXPECT_EQ(table_.RecNo(), 2u);
  EXPECT_EQ(table_.FieldByName("NNOTE").AsText(), "12");
}

// Numbers another program stored in other forms reach the copy as a post would write them;
// the ones already in that form, and every text, go over byte for byte.
TEST_F(TableCommandsTest, CopyTableWritesNumbersAsAPostWould) {
  CreateMeasurementTable(TablePath(), "");
  {
    auto file = DbfFile::Open(TablePath(), OpenMode::kExclusive);
    std::string record = file->BlankRecord();
    const auto& f = file->Fields();
    const auto put = [&](int i, std::string_view raw) { record.replace(f[i].offset, raw.size(), raw); };
    put(0, "   12");   // N: as written
    put(1, "007  ");   // NDEV: leading zeros, left-aligned
    put(2, "   -0");   // MODE: minus zero
    put(3, "  1.5");   // CHAN: a fraction in a whole-number field
    put(6, "  5.00 текст");
    file->Append(record);
  }
  commands_.OpenTable(TablePath().string());
  const auto copy = TablePath("copy.dbf");
  commands_.CopyTable(copy.string());
  const std::string row = ReadBytes(copy).substr(417, 397);
  EXPECT_EQ(row.substr(0, 21), "    12    7    0    2");
  EXPECT_EQ(row.substr(71, 25), "  5.00 текст" + std::string(25 - 17, ' '));
}

TEST_F(TableCommandsTest, CopyTableWithoutOpenTable) {
  EXPECT_EQ(MessageOf([&] { commands_.CopyTable(TablePath("c.dbf").string()); }),
            "Operation cannot be performed on an inactive dataset");
}

// A refused file is checked before anything is closed or written: it stays byte for byte as
// it was, and the table open before stays open and current.
TEST_F(TableCommandsTest, RefusedTableIsLeftAsItWasAndTheOpenTableStays) {
  commands_.NewTable(TablePath("before.dbf").string());
  AddRow("1.00");
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  DbfFile::Create(TablePath("fields.dbf"), TableLevel::kDbase3,
                  {{"N", 'N', 5, 0}, {"UNIT", 'C', 5, 0}}, {});
  // A row marked deleted and a header count that lags: an accepted open would pack and mend.
  std::string fields = ReadBytes(TablePath("fields.dbf"));
  fields.pop_back();
  fields += "*    1mV   \x1A";
  std::string invalid = fields;
  invalid[0] = 0x07;
  const Case cases[] = {
      {"fields.dbf", fields, "Index based on unknown field \"VALUE\"."},
      {"invalid.dbf", invalid, "Invalid DBF file."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::WriteBytes(TablePath(c.name), c.bytes);
    EXPECT_EQ(MessageOf([&] { commands_.OpenTable(TablePath(c.name).string()); }), c.message);
    EXPECT_EQ(ReadBytes(TablePath(c.name)), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(TablePath(c.name).replace_extension(".mdx")));
    ASSERT_TRUE(table_.IsOpen());
    EXPECT_EQ(table_.Path(), TablePath("before.dbf"));
    EXPECT_EQ(window_.db, TablePath("before.dbf").string());
    EXPECT_EQ(table_.RecordCount(), 1u);
  }
  AddRow("2.00");
  EXPECT_EQ(table_.RecordCount(), 2u);
}

#ifndef _WIN32  // names that differ in case only are one file there
// "DATA 1.dbf" beside an open "DATA 1.DBF" would share its index file "DATA 1.mdx": New and
// Save as refuse it before anything is written, and the open table goes on as it was.
TEST_F(TableCommandsTest, NoSecondTableSharesTheOpenTablesIndexFile) {
  const auto open = TablePath("DATA 1.DBF");
  const auto other = TablePath("DATA 1.dbf");
  commands_.NewTable(open.string());
  AddRow("1.00");
  const std::string index = ReadBytes(TablePath("DATA 1.mdx"));
  const std::string expected = "Cannot write \"" + other.string() + "\": its index file \"" +
                               TablePath("DATA 1.mdx").string() +
                               "\" belongs to the open table \"" + open.string() +
                               "\". Choose another name.";
  EXPECT_EQ(MessageOf([&] { commands_.CopyTable(other.string()); }), expected);
  EXPECT_EQ(MessageOf([&] { commands_.NewTable(other.string()); }), expected);
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(ReadBytes(TablePath("DATA 1.mdx")), index);
  ASSERT_TRUE(table_.IsOpen());
  EXPECT_EQ(table_.Path(), open);
  AddRow("2.00");
  EXPECT_EQ(table_.RecordCount(), 2u);
  // Another stem is fine.
  commands_.CopyTable(TablePath("DATA 2.dbf").string());
  EXPECT_EQ(table_.RecordCount(), 2u);
}

#endif

TEST_F(TableCommandsTest, NextTableInSeriesSkipsNamesTakenInAnyLetterCase) {
  struct Case {
    const char* current;
    std::vector<const char*> present;
    const char* next;
  };
  const Case cases[] = {
      {"DATA 1.DBF", {}, "DATA 2.DBF"},
      {"run.dbf", {}, "run 2.dbf"},
      {"DATA 2.DBF", {"data 3.dbf"}, "DATA 4.DBF"},
      {"DATA 1.DBF", {"DATA 2.MDX"}, "DATA 3.DBF"},
      {"run7.dbf", {"run 2.DBF", "Run 3.Mdx"}, "run 4.dbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    const auto folder = dir_.Path() / "series" / c.current;
    std::filesystem::create_directories(folder);
    test::WriteBytes(folder / c.current, "x");
    for (const char* name : c.present) test::WriteBytes(folder / name, "x");
    EXPECT_EQ(NextTableInSeries(folder / c.current), folder / c.next);
  }
}

// Once N no longer fits its 5 digits, acquisition goes on in "DATA 2.DBF": the window follows
// it, and keys stored in "DATA 1.DBF" are still refused.
TEST_F(TableCommandsTest, FullTableContinuesInTheNextOfItsSeries) {
  const auto first = TablePath("DATA 1.DBF");
  commands_.NewTable(first.string());
  EXPECT_FALSE(commands_.ContinueWhenFull());
  table_.Append();
  table_.FieldByName("N").SetAsInteger(99998);
  table_.FieldByName("VALUE").SetAsText("0.50");
  table_.Post();
  AddRow("1.00", "7");
  ASSERT_EQ(table_.FieldByName("N").AsInteger(), 99999);

  EXPECT_TRUE(commands_.ContinueWhenFull());
  const auto second = TablePath("DATA 2.DBF");
  ASSERT_TRUE(table_.IsOpen());
  EXPECT_EQ(table_.Path(), second);
  EXPECT_EQ(window_.db, second.string());
  EXPECT_EQ(window_.caption, "Чтение данных - " + second.string());
  EXPECT_EQ(window_.statuses.back(), "Table full: continued in DATA 2.DBF");
  EXPECT_EQ(ReadBytes(first).size(), 645u + 2 * 397 + 1);

  EXPECT_EQ(MessageOf([&] { AddRow("1.00", "7"); }).rfind("Key violation.", 0), 0u);
  table_.Cancel();
  AddRow("2.00", "8");
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 1);
  EXPECT_FALSE(commands_.ContinueWhenFull());
}

// A table made elsewhere with a wider N keeps counting in the same file.
TEST_F(TableCommandsTest, WiderNumberFieldKeepsCounting) {
  auto fields = MeasurementFields();
  fields[0].length = 7;
  DbfFile::Create(TablePath(), TableLevel::kDbase3, fields, {});
  commands_.OpenTable(TablePath().string());
  table_.Append();
  table_.FieldByName("N").SetAsInteger(99999);
  table_.Post();
  EXPECT_FALSE(commands_.ContinueWhenFull());
  AddRow("1.00");
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 100000);
  EXPECT_EQ(table_.Path(), TablePath());
}

TEST_F(TableCommandsTest, DeletingARowPacksAndKeepsTheNumbers) {
  commands_.NewTable(TablePath().string());
  for (const char* value : {"1", "2", "3", "4", "5"}) AddRow(value);
  table_.MoveTo(3);
  table_.Delete();
  EXPECT_EQ(window_.counts.back(), "4 records");
  EXPECT_EQ(table_.RecNo(), 3u);
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 4);
  EXPECT_EQ(ReadBytes(TablePath()).size(), 645u + 4 * 397 + 1);
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2, 4, 5}));
  AddRow("6");
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 6);
  // The deleted row's key is free again, and the index points at the moved rows.
  AddRow("3");
  EXPECT_NE(MessageOf([&] { AddRow("5"); }).find("Record=4 "), std::string::npos);
  table_.Cancel();
}

// Clearing the grid in one step ends where deleting the rows one by one ends.
TEST_F(TableCommandsTest, DeleteToEndMatchesOneByOneDeletes) {
  struct Outcome {
    std::vector<std::int64_t> numbers;
    std::string shown;
    std::uint64_t fileSize;
  };
  auto run = [&](bool batch) {
    commands_.NewTable(TablePath().string());
    for (const char* value : {"1", "2", "3", "4", "5"}) AddRow(value);
    table_.DisableControls();
    table_.First();
    if (batch) {
      table_.DeleteToEnd();
    } else {
      while (!table_.Eof()) table_.Delete();
    }
    table_.EnableControls();
    AddRow("9");
    return Outcome{Numbers(), window_.counts.back(), std::filesystem::file_size(TablePath())};
  };
  const Outcome single = run(false);
  const Outcome batch = run(true);
  EXPECT_EQ(batch.numbers, single.numbers);
  EXPECT_EQ(batch.shown, single.shown);
  EXPECT_EQ(batch.fileSize, single.fileSize);
  EXPECT_EQ(batch.numbers, (std::vector<std::int64_t>{1}));
}

TEST_F(TableCommandsTest, DeleteToEndFromTheMiddleKeepsTheRowsBefore) {
  commands_.NewTable(TablePath().string());
  for (const char* value : {"1", "2", "3", "4", "5"}) AddRow(value);
  table_.MoveTo(3);
  table_.DeleteToEnd();
  EXPECT_EQ(window_.counts.back(), "2 records");
  EXPECT_EQ(table_.RecNo(), 2u);
  EXPECT_EQ(Numbers(), (std::vector<std::int64_t>{1, 2}));
}

TEST_F(TableCommandsTest, ClearEmptiesTheTable) {
  commands_.NewTable(TablePath().string());
  for (const char* value : {"1", "2", "3"}) AddRow(value);
  table_.First();
  table_.DeleteToEnd();
  EXPECT_EQ(table_.RecordCount(), 0u);
  EXPECT_TRUE(table_.Eof());
  EXPECT_EQ(window_.counts.back(), "0 records");
  EXPECT_EQ(ReadBytes(TablePath()).size(), 646u);
  AddRow("1");  // every key is free again
  EXPECT_EQ(table_.FieldByName("N").AsInteger(), 1);
}

}  // namespace
}  // namespace ionlog::table
