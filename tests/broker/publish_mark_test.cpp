#include "broker/publish_mark.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

namespace fs = std::filesystem;

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += digits[static_cast<unsigned char>(c) >> 4];
    out += digits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

void Spoil(const fs::path& path, std::size_t at, std::size_t count) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(at));
  file << std::string(count, '\x5A');
}

// The first write goes to the second slot: "IMK1", generation 1, a key of three bytes, zeros,
// and the CRC-32 of the slot's first 508 bytes, all little endian.
TEST(PublishMark, SlotBytes) {
  test::TempDir dir;
  const fs::path table = dir.Path() / "DATA 1.DBF";
  PublishMark::Open(table, {"abc"});
  EXPECT_EQ(PublishMark::PathFor(table), dir.Path() / "DATA 1.mark");
  const std::string bytes = FileBytes(dir.Path() / "DATA 1.mark");
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_EQ(bytes.substr(0, 512), std::string(512, '\0'));
  EXPECT_EQ(Hex(bytes.substr(512, 20)), "494d4b310100000000000000010300616263" "0000");
  EXPECT_EQ(bytes.substr(532, 488), std::string(488, '\0'));
  EXPECT_EQ(Hex(bytes.substr(1020)), "67b4cf67");
}

TEST(PublishMark, ATornWriteLeavesTheMarkBeforeIt) {
  test::TempDir dir;
  const fs::path table = dir.Path() / "t.dbf";
  const fs::path file = PublishMark::PathFor(table);
  {
    auto mark = PublishMark::Open(table, {});
    EXPECT_EQ(PublishMark::Read(table), PublishMark::Value{});
    mark->Store({"row 1"});
    mark->Store({"row 2"});  // generation 3, into the second slot again
    EXPECT_EQ(mark->BytesWritten(), 3u * PublishMark::kSlotSize);
  }
  EXPECT_EQ(PublishMark::Read(table), PublishMark::Value{"row 2"});
  // Reopened, it goes on from the newest slot and writes the other one next.
  PublishMark::Open(table, {"ignored"})->Store({"row 3"});
  EXPECT_EQ(PublishMark::Read(table), PublishMark::Value{"row 3"});
  Spoil(file, 40, 100);  // the slot being written when the power went
  EXPECT_EQ(PublishMark::Read(table), PublishMark::Value{"row 2"});
  Spoil(file, 600, 1);
  EXPECT_FALSE(PublishMark::Read(table));
  // A spoilt file starts again with what the caller gives.
  EXPECT_EQ(PublishMark::Open(table, {"again"})->Current(), PublishMark::Value{"again"});
  EXPECT_FALSE(PublishMark::Read(dir.Path() / "none.dbf"));
}

}  // namespace
}  // namespace ionlog::broker
