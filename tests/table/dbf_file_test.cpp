#include "table/dbf_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "table/dbf_error.h"
#include "table/table_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/table/memory_file_device.h"
#include "tests/table/table_test_files.h"

namespace ionlog::table {
namespace {

using test::Byte;
using test::Dword;
using test::ReadBytes;
using test::Word;
using test::WriteBytes;

// Whether a replacement left its temporary file anywhere under folder.
bool LeftTemporaries(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp.") != std::string::npos) return true;
  }
  return false;
}

class DbfFileTest : public ::testing::Test {
 protected:
  std::filesystem::path NewMeasurementTable(const std::string& name = "t.dbf") {
    const auto path = dir_.Path() / name;
    CreateMeasurementTable(path, "DB1251RU0");
    return path;
  }

  // A level-3 table with one 5-byte text field and the given rows.
  std::filesystem::path SmallTable(const std::vector<std::string>& rows) {
    const auto path = dir_.Path() / "small.dbf";
    DbfFile::Create(path, TableLevel::kDbase3, {{"A", 'C', 5, 0}}, {});
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    for (const auto& row : rows) file->Append(" " + row + std::string(5 - row.size(), ' '));
    return path;
  }

  ionlog::test::TempDir dir_;
};

// today: the date bytes taken before the file was written, so midnight cannot come between.
std::string ExpectedNewMeasurementTable(const std::string& today) {
  std::string b(646, '\0');
  b[0] = 0x04;
  b.replace(1, 3, today);
  test::PutWord(b, 8, 645);
  test::PutWord(b, 10, 397);
  b.replace(32, 9, "DB1251RU0");
  struct F {
    const char* name;
    char type;
    int length;
  };
  const F fields[] = {{"N", 'N', 5},     {"NDEV", 'N', 5}, {"MODE", 'N', 5},   {"CHAN", 'N', 5},
                      {"UNIT", 'C', 25}, {"ION", 'C', 25}, {"VALUE", 'C', 25}, {"T", 'C', 25},
                      {"TIME", 'C', 8},  {"DATE", 'C', 8}, {"NOTE", 'C', 255}, {"NNOTE", 'C', 5}};
  std::size_t at = 68;
  for (const auto& f : fields) {
    b.replace(at, std::string(f.name).size(), f.name);
    b[at + 32] = f.type;
    test::PutByte(b, at + 33, static_cast<unsigned>(f.length));
    at += 48;
  }
  b[644] = 0x0D;
  b[645] = 0x1A;
  return b;
}

TEST_F(DbfFileTest, NewMeasurementTableIsExactly646Bytes) {
  const std::string today = test::TodayStamp();
  const auto path = NewMeasurementTable();
  EXPECT_TRUE(ReadBytes(path) == ExpectedNewMeasurementTable(today));

  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_EQ(file->Level(), TableLevel::kDbase7);
  EXPECT_EQ(file->HeaderLength(), 645);
  EXPECT_EQ(file->RecordLength(), 397);
  EXPECT_EQ(file->RecordCount(), 0u);
  EXPECT_EQ(file->CodePage(), 1251);
  EXPECT_EQ(file->LanguageDriver(), "DB1251RU0");
  ASSERT_EQ(file->Fields().size(), 12u);
  EXPECT_EQ(file->Fields()[4].name, "UNIT");
  EXPECT_EQ(file->Fields()[4].offset, 21);
  EXPECT_EQ(file->Fields()[11].offset, 392);
  file.reset();
  // An open mends nothing here (its header write carries the date of the create).
  EXPECT_TRUE(ReadBytes(path) == ExpectedNewMeasurementTable(today));
}

TEST_F(DbfFileTest, AppendGrowsTheFileByOneRecordAndKeepsTheEndByte) {
  const auto path = NewMeasurementTable();
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  std::string record = file->BlankRecord();
  SetFieldInteger(record, file->Fields()[0], 1);
  EXPECT_EQ(file->Append(record), 1u);
  // Seen by another reader while the table is still open.
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 1043u);
  EXPECT_EQ(Dword(bytes, 4), 1u);
  EXPECT_EQ(Byte(bytes, 1042), 0x1Au);
  EXPECT_EQ(bytes.substr(645, 397), record);
  std::string back;
  file->ReadRecord(1, back);
  EXPECT_EQ(back, record);
  // A row right after it may leave the header behind until the close brings it up to date.
  EXPECT_EQ(file->Append(record), 2u);
  EXPECT_EQ(ReadBytes(path).size(), 1043u + 397);
  file.reset();
  EXPECT_EQ(Dword(ReadBytes(path), 4), 2u);
}

TEST_F(DbfFileTest, Level3CopyLayout) {
  const auto path = dir_.Path() / "copy.dbf";
  DbfFile::Create(path, TableLevel::kDbase3, MeasurementFields(), "DB1251RU0");
  const std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 418u);
  EXPECT_EQ(Byte(bytes, 0), 0x03u);
  EXPECT_EQ(Word(bytes, 8), 417u);
  EXPECT_EQ(Word(bytes, 10), 397u);
  EXPECT_EQ(Byte(bytes, 29), 0u);
  EXPECT_EQ(bytes.substr(32, 5), std::string("N\0\0\0\0", 5));
  EXPECT_EQ(bytes[43], 'N');
  EXPECT_EQ(Dword(bytes, 44), 0u);
  EXPECT_EQ(Byte(bytes, 48), 5u);
  EXPECT_EQ(bytes.substr(32 + 10 * 32, 5), std::string("NOTE\0", 5));
  EXPECT_EQ(Byte(bytes, 32 + 10 * 32 + 16), 255u);
  EXPECT_EQ(Byte(bytes, 416), 0x0Du);
  EXPECT_EQ(Byte(bytes, 417), 0x1Au);
  const auto file = DbfFile::Open(path, OpenMode::kShared);
  EXPECT_EQ(file->Level(), TableLevel::kDbase3);
  EXPECT_EQ(file->Fields()[10].length, 255);
  EXPECT_EQ(file->RecordLength(), 397);
}

// A level-3 file written elsewhere: length and decimals at descriptor bytes 16-17, with the
// field's displacement in bytes 12-15 as some writers leave it.
TEST_F(DbfFileTest, Level3DescriptorsFromAnotherProgram) {
  std::string bytes(32 + 32 + 1, '\0');
  test::PutByte(bytes, 0, 0x03);
  test::PutWord(bytes, 8, 65);
  test::PutWord(bytes, 10, 9);
  bytes.replace(32, 5, "PRICE");
  bytes[43] = 'N';
  test::PutByte(bytes, 44, 1);
  test::PutByte(bytes, 48, 8);
  test::PutByte(bytes, 49, 2);
  bytes[64] = 0x0D;
  bytes += "    12.50";
  bytes += '\x1A';
  const auto path = dir_.Path() / "foreign.dbf";
  WriteBytes(path, bytes);
  const auto file = DbfFile::Open(path, OpenMode::kShared);
  ASSERT_EQ(file->Fields().size(), 1u);
  EXPECT_EQ(file->Fields()[0].length, 8);
  EXPECT_EQ(file->Fields()[0].decimals, 2);
  std::string record;
  file->ReadRecord(1, record);
  EXPECT_EQ(FieldNumber(record, file->Fields()[0]), 12.5);
}

struct VersionCase {
  unsigned version;
  unsigned driverId;
  TableLevel level;
};

class VersionByte : public DbfFileTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionByte, GivesTheTableLevel) {
  const auto path = SmallTable({"abc"});
  std::string bytes = ReadBytes(path);
  test::PutByte(bytes, 0, GetParam().version);
  test::PutByte(bytes, 29, GetParam().driverId);
  WriteBytes(path, bytes);
  EXPECT_EQ(DbfFile::Open(path, OpenMode::kShared)->Level(), GetParam().level);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionByte,
                         ::testing::Values(VersionCase{0x03, 0, TableLevel::kDbase3},
                                           VersionCase{0x83, 0, TableLevel::kDbase3},
                                           VersionCase{0x8B, 0, TableLevel::kDbase3},
                                           VersionCase{0x03, 0x26, TableLevel::kDbase4},
                                           VersionCase{0x8B, 0x57, TableLevel::kDbase4},
                                           VersionCase{0x02, 0, TableLevel::kFoxPro},
                                           VersionCase{0x30, 0, TableLevel::kFoxPro},
                                           VersionCase{0xF5, 0, TableLevel::kFoxPro}));

TEST_F(DbfFileTest, Level7VersionBytes) {
  for (unsigned version : {0x04u, 0x8Cu}) {
    const auto path = NewMeasurementTable();
    std::string bytes = ReadBytes(path);
    test::PutByte(bytes, 0, version);
    WriteBytes(path, bytes);
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    EXPECT_EQ(file->Level(), TableLevel::kDbase7);
    file.reset();
    // No memo field: the memo bit is cleared when the header is written back.
    EXPECT_EQ(Byte(ReadBytes(path), 0), version & 0x7F);
  }
}

TEST_F(DbfFileTest, RecordCountComesFromTheFileSize) {
  const auto path = SmallTable({"r1", "r2", "r3", "r4", "r5", "r6", "r7"});
  const std::string good = ReadBytes(path);
  struct Case {
    const char* what;
    std::uint32_t headerCount;
    std::size_t cut;  // bytes removed from the end
    std::uint32_t opened;
  };
  for (const Case& c : {Case{"header says more", 10, 0, 7}, Case{"header says fewer", 2, 0, 7},
                        Case{"top bit set", 0x80000007u, 0, 7}, Case{"no end byte", 7, 1, 7},
                        Case{"cut inside the last record", 7, 4, 6}}) {
    SCOPED_TRACE(c.what);
    std::string bytes = good.substr(0, good.size() - c.cut);
    test::PutWord(bytes, 4, c.headerCount & 0xFFFF);
    test::PutWord(bytes, 6, c.headerCount >> 16);
    test::PutByte(bytes, 1, 99);  // an old date
    WriteBytes(path, bytes);
    const std::string today = test::TodayStamp();
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    EXPECT_EQ(file->RecordCount(), c.opened);
    file.reset();
    const std::string mended = ReadBytes(path);
    EXPECT_EQ(Dword(mended, 4), c.opened);
    EXPECT_EQ(mended.substr(1, 3), today);
    ASSERT_EQ(mended.size(), 32u + 32 + 1 + 6 * c.opened + 1);
    EXPECT_EQ(Byte(mended, mended.size() - 1), 0x1Au);
  }
}

TEST_F(DbfFileTest, SharedOpenWritesNothing) {
  const auto path = SmallTable({"r1"});
  std::string bytes = ReadBytes(path);
  test::PutWord(bytes, 4, 9);
  WriteBytes(path, bytes);
  EXPECT_EQ(DbfFile::Open(path, OpenMode::kShared)->RecordCount(), 1u);
  EXPECT_EQ(ReadBytes(path), bytes);
}

TEST_F(DbfFileTest, RefusesDamagedHeaders) {
  const auto path = NewMeasurementTable();
  const std::string good = ReadBytes(path);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    std::string message;
  };
  const std::string invalid = "Invalid DBF file.";
  const std::vector<Case> cases{
      {"version byte 0x07", [](std::string& b) { b[0] = 0x07; }, invalid},
      {"nameless field", [](std::string& b) { b[68 + 48 * 3] = '\0'; }, invalid},
      {"unknown type letter", [](std::string& b) { b[68 + 48 * 5 + 32] = 'X'; }, invalid},
      {"header longer than the file", [](std::string& b) { test::PutWord(b, 8, 5000); }, invalid},
      {"header shorter than its descriptors", [](std::string& b) { test::PutWord(b, 8, 400); },
       invalid},
      {"header shorter than the extension", [](std::string& b) { test::PutWord(b, 8, 20); },
       invalid},
      {"last field past the record length", [](std::string& b) { test::PutWord(b, 10, 396); },
       invalid},
      {"no fields",
       [](std::string& b) {
         b[68] = 0x0D;
         test::PutWord(b, 8, 69);
       },
       "Invalid field count: 0 (must be between 1 and 4095)."},
      {"shorter than a header", [](std::string& b) { b.resize(20); }, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.damage(bytes);
    WriteBytes(path, bytes);
    try {
      DbfFile::Open(path, OpenMode::kExclusive);
      ADD_FAILURE() << "opened";
    } catch (const EDbfError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
    EXPECT_TRUE(ReadBytes(path) == bytes);  // a refused file stays as it was
  }
}

TEST_F(DbfFileTest, ZeroLengthsOpenAsATableWithoutFields) {
  const auto path = NewMeasurementTable();
  std::string bytes = ReadBytes(path);
  test::PutWord(bytes, 10, 0);
  WriteBytes(path, bytes);
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_TRUE(file->Fields().empty());
  EXPECT_EQ(file->RecordCount(), 0u);
}

TEST_F(DbfFileTest, MissingFileAndLockedFile) {
  const auto missing = dir_.Path() / "missing.dbf";
  EXPECT_THROW(
      {
        try {
          DbfFile::Open(missing, OpenMode::kExclusive);
        } catch (const EDbfError& error) {
          EXPECT_EQ(error.what(), "Open: file not found: \"" + missing.string() + "\".");
          throw;
        }
      },
      EDbfError);

  const auto path = NewMeasurementTable();
  auto holder = DbfFile::Open(path, OpenMode::kExclusive);
  for (OpenMode mode : {OpenMode::kExclusive, OpenMode::kShared}) {
    try {
      DbfFile::Open(path, mode);
      ADD_FAILURE() << "opened twice";
    } catch (const EDbfError& error) {
      EXPECT_EQ(error.what(), "Unable to open file \"" + path.string() + "\"");
    }
  }
  // Creating over a held table must not empty it.
  EXPECT_THROW(CreateMeasurementTable(path, ""), EDbfError);
  holder.reset();
  EXPECT_NO_THROW(DbfFile::Open(path, OpenMode::kExclusive));
}

TEST_F(DbfFileTest, IndexFlagIsClearedWhenTheIndexFileIsGone) {
  const auto path = NewMeasurementTable();
  DbfFile::Open(path, OpenMode::kExclusive)->SetIndexFlag(true);
  EXPECT_EQ(Byte(ReadBytes(path), 28), 1u);
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_FALSE(file->IndexFlag());
  file.reset();
  EXPECT_EQ(Byte(ReadBytes(path), 28), 0u);

  DbfFile::Open(path, OpenMode::kExclusive)->SetIndexFlag(true);
  WriteBytes(dir_.Path() / "t.mdx", "x");
  EXPECT_TRUE(DbfFile::Open(path, OpenMode::kExclusive)->IndexFlag());
}

// A Visual FoxPro table keeps its version byte and its table flags (byte 28) through an
// open, an append, a pack and a close, and opens again afterwards.
TEST_F(DbfFileTest, FoxProVersionByteAndFlagsStayAsTheyWere) {
  const auto path = dir_.Path() / "fox.dbf";
  // Header: 0x30, 2 records, header length 97, record length 9; field NAME C(4), MEMO M(4).
  std::string bytes = std::string("\x30\x7A\x0C\x0E\x02\x00\x00\x00\x61\x00\x09\x00", 12) +
                      std::string(16, '\0') + std::string("\x06\x00\x00\x00", 4);
  bytes += std::string("NAME\0\0\0\0\0\0\0C\0\0\0\0\x04\0", 18) + std::string(14, '\0');
  bytes += std::string("MEMO\0\0\0\0\0\0\0M\0\0\0\0\x04\0", 18) + std::string(14, '\0');
  bytes += std::string("\x0D abcd\0\0\0\x01*efgh\0\0\0\x02\x1A", 20);
  ASSERT_EQ(bytes.size(), 97u + 2 * 9 + 1);
  WriteBytes(path, bytes);
  {
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    EXPECT_EQ(file->Level(), TableLevel::kFoxPro);
    EXPECT_FALSE(file->IndexFlag());  // byte 28 holds FoxPro's flags, not the index flag
    file->SetIndexFlag(true);
    file->Append(std::string(" ijkl\0\0\0\x03", 9));
    EXPECT_EQ(file->Pack(), 2u);
  }
  const std::string after = ReadBytes(path);
  EXPECT_EQ(Byte(after, 0), 0x30u);
  EXPECT_EQ(Byte(after, 28), 0x06u);
  EXPECT_EQ(Dword(after, 4), 2u);
  auto again = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_EQ(again->RecordCount(), 2u);
}

// With 1-byte records the end byte is as long as a record: it is no row, and opening again
// and again neither adds rows nor grows the file.
TEST_F(DbfFileTest, OneByteRecordsDoNotCountTheEndByte) {
  const auto path = dir_.Path() / "tiny.dbf";
  // Level 3, header length 65, record length 1, one field X C(0); rows " ", "*", " ".
  std::string bytes = std::string("\x03\x7A\x0C\x0E\x03\x00\x00\x00\x41\x00\x01\x00", 12) +
                      std::string(20, '\0');
  bytes += std::string("X\0\0\0\0\0\0\0\0\0\0C", 12) + std::string(20, '\0');
  bytes += "\x0D *\x20\x1A";
  WriteBytes(path, bytes);
  for (int open = 0; open < 3; ++open) {
    EXPECT_EQ(DbfFile::Open(path, OpenMode::kExclusive)->RecordCount(), 3u);
    EXPECT_EQ(ReadBytes(path).size(), bytes.size());
  }
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_EQ(file->Pack(), 2u);
  file.reset();
  EXPECT_EQ(ReadBytes(path).substr(65), "  \x1A");
}

// A level-7 table without a driver gets the driver of a new table when packed; nothing of
// what stood in the name field before may remain after the new name.
TEST_F(DbfFileTest, PackWritesTheDriverNameIntoACleanField) {
  const auto path = SmallTable({"r1", "r2"});
  DbfFile::Create(path, TableLevel::kDbase7, {{"A", 'C', 5, 0}}, "");
  {
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    file->Append(" r1   ");
    file->Append(" r2   ");
  }
  std::string bytes = ReadBytes(path);
  // No driver (byte 32 is zero) but the rest of the field holds an old, longer name.
  bytes.replace(32, 32, std::string("\0B-AN-OLD-AND-LONG-DRIVER-NAME-\0", 32));
  WriteBytes(path, bytes);
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  file->MarkDeleted(1);
  file->Pack();
  const std::string driver = file->LanguageDriver();
  file.reset();
  ASSERT_FALSE(driver.empty());
  const std::string field = ReadBytes(path).substr(32, 32);
  EXPECT_EQ(field, driver + std::string(32 - driver.size(), '\0'));
}

TEST_F(DbfFileTest, PackKeepsTheLiveRowsInOrder) {
  const auto path = SmallTable({"r1", "r2", "r3", "r4", "r5"});
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  file->MarkDeleted(2);
  file->MarkDeleted(4);
  std::uint32_t follow = 2;
  EXPECT_EQ(file->Pack(&follow), 3u);
  EXPECT_EQ(follow, 2u);  // the deleted row 2 hands the cursor to old row 3
  std::string rows;
  file->ReadRecords(1, 3, rows);
  EXPECT_EQ(rows, " r1    r3    r5   ");
  EXPECT_EQ(file->Append(" r6   "), 4u);
  file.reset();
  const std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), 65u + 4 * 6 + 1);
  EXPECT_EQ(Dword(bytes, 4), 4u);
  EXPECT_FALSE(LeftTemporaries(dir_.Path()));
}

#ifndef _WIN32  // symbolic links and POSIX permission bits
// Pack writes a new file in place of the old one: through a symbolic link to its target,
// with the old file's permission bits.
TEST_F(DbfFileTest, PackWritesThroughALinkAndKeepsTheMode) {
  const auto real = SmallTable({"r1", "r2", "r3"});
  std::filesystem::permissions(real, std::filesystem::perms(0640));
  std::filesystem::create_directory(dir_.Path() / "elsewhere");
  const auto link = dir_.Path() / "elsewhere" / "link.dbf";
  std::filesystem::create_symlink(real, link);
  {
    auto file = DbfFile::Open(link, OpenMode::kExclusive);
    file->MarkDeleted(2);
    EXPECT_EQ(file->Pack(), 2u);
  }
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  const std::string bytes = ReadBytes(real);
  EXPECT_EQ(bytes.substr(65), " r1    r3   \x1A");
  EXPECT_EQ(std::filesystem::status(real).permissions(), std::filesystem::perms(0640));
  EXPECT_FALSE(LeftTemporaries(dir_.Path()));
}

#endif

TEST_F(DbfFileTest, PackOfEveryRowAndPackNeedsExclusiveAccess) {
  const auto path = SmallTable({"r1", "r2"});
  {
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    file->MarkDeleted(1, 2);
    std::uint32_t follow = 2;
    EXPECT_EQ(file->Pack(&follow), 0u);
    EXPECT_EQ(follow, 0u);
  }
  EXPECT_EQ(ReadBytes(path).size(), 66u);
  auto shared = DbfFile::Open(path, OpenMode::kShared);
  try {
    shared->Pack();
    ADD_FAILURE() << "packed";
  } catch (const EDbfError& error) {
    EXPECT_STREQ(error.what(), "Exclusive access is required for this operation.");
  }
}

// A write that fails during an append, wherever it stops, leaves the file as it was.
TEST_F(DbfFileTest, FailedAppendLeavesTheFileAsItWas) {
  const auto path = SmallTable({"r1", "r2"});
  const std::string before = ReadBytes(path);
  // A full disk: the record (6 bytes) and its end byte grow the file by 6 bytes; with less
  // room the write stops part way.
  for (std::uint64_t room = 0; room < 6; ++room) {
    SCOPED_TRACE(room);
    auto bytes = std::make_shared<std::string>(before);
    // A shared open writes nothing: the device starts out as the file.
    auto file = DbfFile::Open(std::make_unique<test::MemoryFileDevice>(bytes, before.size() + room),
                              path, OpenMode::kShared);
    try {
      file->Append(" r3   ");
      ADD_FAILURE() << "appended";
    } catch (const EDbfError& error) {
      EXPECT_STREQ(error.what(), "Error while writing occurred. (Disk full?)");
    }
    EXPECT_EQ(file->RecordCount(), 2u);
    EXPECT_TRUE(*bytes == before);
  }
}

// A device that refuses its n-th write outright.
class NthWriteFails : public test::MemoryFileDevice {
 public:
  NthWriteFails(std::shared_ptr<std::string> bytes, int n)
      : MemoryFileDevice(std::move(bytes)), n_(n) {}
  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    if (++writes_ == n_) return false;
    return MemoryFileDevice::WriteAt(offset, data, size);
  }

 private:
  int n_;
  int writes_ = 0;
};

TEST_F(DbfFileTest, RefusedRecordOrHeaderWriteIsUndone) {
  const auto path = SmallTable({"r1"});
  const std::string before = ReadBytes(path);
  for (int n : {1, 2}) {  // the record write, the header write
    SCOPED_TRACE(n);
    auto bytes = std::make_shared<std::string>(before);
    auto file = DbfFile::Open(std::make_unique<NthWriteFails>(bytes, n), path, OpenMode::kShared);
    EXPECT_THROW(file->Append(" r2   "), EDbfError);
    EXPECT_TRUE(*bytes == before);
    EXPECT_EQ(file->Append(" r2   "), 2u);  // and the table goes on working
    EXPECT_EQ(bytes->size(), before.size() + 6);
  }
}

#ifndef _WIN32  // fork and kill
// Rows are posted with writes the system has taken: killing the program loses none of them.
TEST_F(DbfFileTest, KilledBetweenAppendsKeepsEveryPostedRow) {
  const auto path = SmallTable({});
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    auto file = DbfFile::Open(path, OpenMode::kExclusive);
    for (int i = 0; i < 25; ++i) file->Append(" row  ");
    const char done = 'x';
    (void)!::write(pipeFds[1], &done, 1);
    ::pause();  // killed here, with the table still open
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  char done = 0;
  ASSERT_EQ(::read(pipeFds[0], &done, 1), 1);
  ::close(pipeFds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  EXPECT_EQ(file->RecordCount(), 25u);
  std::string last;
  file->ReadRecord(25, last);
  EXPECT_EQ(last, " row  ");
}
#endif

}  // namespace
}  // namespace ionlog::table
