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

// A slot made by hand, as the layout says, with its CRC-32 (reflected, polynomial 0xEDB88320)
// computed here bit by bit.
std::string HandSlot(std::uint64_t generation, std::string_view key) {
  std::string slot(PublishMark::kSlotSize, '\0');
  slot.replace(0, 4, "IMK1");
  for (int i = 0; i < 8; ++i) slot[4 + i] = static_cast<char>((generation >> (8 * i)) & 0xFF);
  slot[12] = 1;
  slot[13] = static_cast<char>(key.size());
  slot.replace(15, key.size(), key);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < PublishMark::kSlotSize - 4; ++i) {
    crc ^= static_cast<unsigned char>(slot[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) slot[508 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return slot;
}

// A mark file that is there but cannot be trusted is told apart from one that is missing:
// its table goes again from the first row. A torn write of one slot is no damage.
TEST(PublishMark, DamageIsToldFromAbsence) {
  using State = PublishMark::Inspection::State;
  test::TempDir dir;
  const fs::path table = dir.Path() / "t.dbf";
  const fs::path file = PublishMark::PathFor(table);
  EXPECT_EQ(PublishMark::Inspect(table).state, State::kMissing);
  const std::string good2 = HandSlot(2, "row 2"), good3 = HandSlot(3, "row 3");
  const struct {
    const char* name;
    std::string bytes;
    State state;
    const char* says;
  } cases[] = {
      {"intact", good2 + good3, State::kIntact, ""},
      {"the newer slot torn", good2 + std::string(512, 'Z'), State::kIntact, ""},
      {"cut to 0 bytes", "", State::kDamaged, "0 bytes long"},
      {"cut short", good2 + good3.substr(0, 100), State::kDamaged, "612 bytes long"},
      {"zeroed", std::string(1024, '\0'), State::kDamaged, "only zeroes"},
      {"both slots torn", std::string(1024, 'Z'), State::kDamaged, "neither of its slots"},
      {"generation 2^64-1 hiding the next mark", good2 + HandSlot(~std::uint64_t{0}, "row 1"),
       State::kDamaged, "generation 18446744073709551615"},
      {"a generation in the wrong slot", HandSlot(3, "row 3") + good3, State::kDamaged,
       "generation 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    const auto inspection = PublishMark::Inspect(table);
    EXPECT_EQ(inspection.state, c.state);
    EXPECT_NE(inspection.reason.find(c.says), std::string::npos) << inspection.reason;
    if (c.state == State::kIntact) {
      EXPECT_EQ(inspection.value.key, c.name == std::string("intact") ? "row 3" : "row 2");
      continue;
    }
    // Opened, a damaged file is written anew whole: nothing of it is read again.
    auto mark = PublishMark::Open(table, {});
    EXPECT_EQ(mark->Current(), PublishMark::Value{});
    mark->Store({"next"});
    EXPECT_EQ(PublishMark::Inspect(table).state, State::kIntact);
    EXPECT_EQ(PublishMark::Read(table), PublishMark::Value{"next"});
  }
}

}  // namespace
}  // namespace ionlog::broker
