/*
 * Tests the index file writer, reader and in-place inserter against the raw page layout and, where
 * the external index_dump program is installed, against that independent reader. RowTag builds
 * keys from the field widths the measurement table uses. Little-endian helpers read header,
 * tag-table, tag-header and node fields at fixed offsets. A node starts with an 8-byte head whose
 * first word is its key count, followed by 100-byte items, each a record or child page number and
 * then the key. CheckedIndexDevice checks tree reachability after every in-place write.
 */
#include "table/index_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/file_device.h"
#include "tests/mdx/index_dump.h"
#include "tests/table/memory_file_device.h"
#include "tests/support/temp_dir.h"

namespace ionlog::table {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr char kExpression[] = "VALUE+UNIT+T+DATE+TIME+NNOTE";
// The page number times the 512-byte page size; the tag table entry at offset 544 must hold that
// same 4.
constexpr std::size_t kTagHeader = 4 * 512;  // the tag header sits on page 4
constexpr std::size_t kItemLength = 100;     // 96-byte key + record number

// Pads with blanks or cuts to exactly length bytes; lengths count bytes, so the UTF-8 unit мВ
// takes 4 of its 25.
std::string Field(const std::string& text, std::size_t length) {
  std::string field = text;
  field.resize(length, ' ');
  return field;
}

// The key the measurement table builds for a row: VALUE, UNIT, T, DATE, TIME, NNOTE.
std::string RowKey(std::uint32_t row) {
  // Multiplying by 7919 modulo 1000003 makes key order unlike row order; row 2 gives 15838,5. The
  // widths 25+25+25+8+8+5 add up to the 96-byte key length.
  std::string value = std::to_string(row * 7919u % 1000003u) + ",5";
  return Field(value, 25) + Field("мВ", 25) + Field("25,0", 25) + Field("14.12.11", 8) +
         Field("13:05:09", 8) + Field(std::to_string(row % 512), 5);
}

// A distinct tag over rows 1..rows, its entries sorted by key as the table layer gives them.
IndexTagData RowTag(std::uint32_t rows) {
  IndexTagData tag{"ID", kExpression, 96, true, {}};
  for (std::uint32_t row = 1; row <= rows; ++row) tag.entries.push_back({RowKey(row), row});
  // Sorted so the expected list is in the order both readers return entries.
  std::sort(tag.entries.begin(), tag.entries.end(),
            [](const IndexKeyEntry& a, const IndexKeyEntry& b) { return a.key < b.key; });
  return tag;
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// at() throws std::out_of_range past the end instead of reading beyond the vector.
std::uint32_t U16(const Bytes& bytes, std::size_t offset) {
  return bytes.at(offset) | (bytes.at(offset + 1) << 8);
}

std::uint32_t U32(const Bytes& bytes, std::size_t offset) {
  return U16(bytes, offset) | (U16(bytes, offset + 2) << 16);
}

// Stores the low byte first, matching U32.
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Keeps NUL bytes, so padded fixed-width fields compare exactly.
std::string Text(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return std::string(bytes.begin() + offset, bytes.begin() + offset + length);
}

// Levels from the root down to the leftmost leaf, following the raw node bytes.
int TreeDepth(const Bytes& file) {
  std::uint32_t page = U32(file, kTagHeader);
  for (int depth = 1; depth < 20; ++depth) {
    const std::size_t node = page * 512;
    const std::uint32_t count = U32(file, node);
    // The rightmost child pointer follows the count items; zero there marks a leaf, which ends the
    // descent.
    const std::uint32_t rightmost = U32(file, node + 8 + count * kItemLength);
    if (rightmost == 0) return depth;
    // Goes to the first child when the node has keys, else to its only child, the rightmost one.
    page = count > 0 ? U32(file, node + 8) : rightmost;
  }
  // -1 when no leaf turns up within 19 levels, as with a cycle.
  return -1;
}

// Sizes are compared first because std::mismatch walks expected as far as actual, so it must not
// be longer than expected.
testing::AssertionResult SameEntries(const std::vector<IndexKeyEntry>& actual,
                                     const std::vector<IndexKeyEntry>& expected) {
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " entries, expected " << expected.size();
  }
  auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (mismatch.first != actual.end()) {
    return testing::AssertionFailure()
           << "entry " << (mismatch.first - actual.begin()) << ": record " << mismatch.first->record
           << " key '" << mismatch.first->key << "', expected record " << mismatch.second->record
           << " key '" << mismatch.second->key << "'";
  }
  return testing::AssertionSuccess();
}

// GTEST_SKIP returns from the test body, so checks after this macro do not run when the tool is
// missing; the do-while makes the macro a single statement.
#define EXPECT_INDEX_DUMP(path, expected)                \
  do {                                                   \
    if (!IndexDumpAvailable())                           \
      GTEST_SKIP() << "index_dump not found; install "   \
                      "libdbd-xbase-perl";               \
    EXPECT_TRUE(SameEntries(IndexDump(path), expected)); \
  } while (false)

class IndexFileTest : public testing::Test {
 protected:
  ionlog::test::TempDir dir_;
  // Declared after dir_, so dir_ is already constructed when this initializer calls it. The blank
  // in the name tests the shell quoting.
  fs::path mdx_ = dir_.Path() / "DATA 1.mdx";
};

struct TreeCase {
  std::uint32_t rows;
  int depth;
  // Tree nodes in the file; each takes one 1024-byte block of two pages.
  std::uint32_t nodes;
};

class IndexFileTreeTest : public IndexFileTest, public testing::WithParamInterface<TreeCase> {};

TEST_P(IndexFileTreeTest, WritesTreeThatReadersListInKeyOrder) {
  const TreeCase& c = GetParam();
  const IndexTagData tag = RowTag(c.rows);
  WriteIndexFile(mdx_, tag);

  const Bytes file = ReadBytes(mdx_);
  // Six pages come before the first node, then two per node: 80 rows in 11 nodes give 28 pages, or
  // 14336 bytes.
  const std::uint32_t pages = 6 + 2 * c.nodes;  // header, tag table, tag header, nodes
  EXPECT_EQ(file.size(), pages * 512u);
  EXPECT_EQ(U32(file, 32), pages) << "pages in file";
  // Every page from page 4 on belongs to the tag: the two-page tag header plus each node, which
  // makes pages minus 4.
  EXPECT_EQ(U32(file, kTagHeader + 4), 2 + 2 * c.nodes) << "pages of the tag";
  EXPECT_EQ(TreeDepth(file), c.depth);

  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(SameEntries(read->entries, tag.entries));

  EXPECT_INDEX_DUMP(mdx_, tag.entries);
}

// With 8 keys per leaf and 10 children per branch, 81 rows need 11 leaves, 2 branches and a root,
// 14 nodes at depth 3. 801 rows need 101 leaves, 11 branches, 2 above those and a root, 115 nodes
// at depth 4.
INSTANTIATE_TEST_SUITE_P(Sizes, IndexFileTreeTest,
                         // Rebuilt leaves hold 8 of their 10 keys, branches 10 of 11 children.
                         testing::Values(TreeCase{0, 1, 1},     // empty table: a bare root leaf
                                         TreeCase{1, 1, 1},     //
                                         TreeCase{8, 1, 1},     // one leaf, as full as rebuilt
                                         TreeCase{9, 2, 3},     // two leaves under a branch
                                         TreeCase{80, 2, 11},   // 10 leaves under one branch
                                         TreeCase{81, 3, 14},   // third level
                                         TreeCase{800, 3, 111}, TreeCase{801, 4, 115}),
                         [](const testing::TestParamInfo<TreeCase>& param) {
                           // Test names must be unique identifiers, and the row counts here are
                           // all different.
                           return "Rows" + std::to_string(param.param.rows);
                         });

TEST_F(IndexFileTest, HeaderTagTableAndTagHeaderFields) {
  IndexTagData tag = RowTag(3);
  tag.name = "id";
  // Both flag values use the same entries; only the key-format byte and the unique flag are
  // expected to change.
  for (bool distinct : {true, false}) {
    SCOPED_TRACE(distinct ? "distinct" : "not distinct");
    tag.distinct = distinct;
    // Builds the bytes in memory with a fixed date, so the date fields have known values.
    const Bytes file = BuildIndexImage("DATA 1", tag, {2011, 12, 14});

    EXPECT_EQ(file[0], 2) << "version";
    EXPECT_EQ(Text(file, 1, 3), std::string("\x6F\x0C\x0E", 3)) << "creation date";
    EXPECT_EQ(Text(file, 4, 16), std::string("DATA 1\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(U16(file, 20), 2u) << "pages per block";
    EXPECT_EQ(U16(file, 22), 1024u) << "block length";
    EXPECT_EQ(file[24], 1) << "production index";
    EXPECT_EQ(file[25], 48) << "tag table capacity";
    EXPECT_EQ(file[26], 32) << "tag entry length";
    EXPECT_EQ(U16(file, 28), 1u) << "tags in use";
    // Eight pages: the six before the root, plus one two-page node holding all 3 rows.
    EXPECT_EQ(U32(file, 32), 8u) << "pages in file";
    EXPECT_EQ(U32(file, 36), 0u) << "first free page";
    EXPECT_EQ(Text(file, 44, 3), std::string("\x6F\x0C\x0E", 3)) << "update date";

    // The tag table starts 32 bytes into page 1; its first entry points at the tag header on page
    // 4.
    EXPECT_EQ(U32(file, 544), 4u) << "tag header page";
    // The lowercase name "id" comes back uppercase, padded with NULs to 11 bytes.
    EXPECT_EQ(Text(file, 548, 11), std::string("ID\0\0\0\0\0\0\0\0\0", 11));
    EXPECT_EQ(Text(file, 559, 6), std::string("\x10\0\0\0\x02"
                                              "C",
                                              6));
    // With one tag, the next 32-byte entry stays all zero.
    EXPECT_EQ(Text(file, 576, 32), std::string(32, '\0')) << "second tag entry";

    EXPECT_EQ(U32(file, kTagHeader), 6u) << "root page";
    EXPECT_EQ(file[kTagHeader + 8], distinct ? 0x50 : 0x10) << "key format";
    EXPECT_EQ(file[kTagHeader + 9], 'C');
    EXPECT_EQ(U16(file, kTagHeader + 12), 96u) << "key length";
    // Ten keys fit in a node, although a rebuilt leaf fills only 8 of them and leaves room for
    // in-place inserts.
    EXPECT_EQ(U16(file, kTagHeader + 14), 10u) << "keys per node";
    EXPECT_EQ(U16(file, kTagHeader + 16), 0u) << "secondary key type";
    EXPECT_EQ(U16(file, kTagHeader + 18), 100u) << "item length";
    EXPECT_EQ(file[kTagHeader + 23], distinct ? 1 : 0) << "unique flag";
    EXPECT_EQ(Text(file, kTagHeader + 24, sizeof kExpression),
              std::string(kExpression, sizeof kExpression));

    // Three rows fit in the root, which is a leaf on page 6.
    EXPECT_EQ(U32(file, 6 * 512), 3u) << "keys in the root leaf";
    // The word after the 3 items, at 8 + 3 * 100, is zero in a leaf.
    EXPECT_EQ(U32(file, 6 * 512 + 8 + 3 * kItemLength), 0u) << "a leaf has no right child";
  }

  const Bytes longName = BuildIndexImage("A TABLE NAME LONGER THAN SIXTEEN", tag, {2011, 12, 14});
  EXPECT_EQ(Text(longName, 4, 16), "A TABLE NAME LON");
  // The name is cut to 16 bytes, so the pages-per-block field right after it is untouched.
  EXPECT_EQ(U16(longName, 20), 2u) << "the name stays in its room";
}

TEST_F(IndexFileTest, BranchItemsPointAtChildrenWithTheirHighestKey) {
  const IndexTagData tag = RowTag(11);
  const Bytes file = BuildIndexImage("DATA 1", tag, {2011, 12, 14});
  // Leaves on pages 6 (eight keys, room for two) and 8 (three keys), the root branch on 10.
  ASSERT_EQ(U32(file, kTagHeader), 10u);
  const std::size_t root = 10 * 512;
  EXPECT_EQ(U32(file, root), 1u) << "one key, two children";
  EXPECT_EQ(U32(file, root + 8), 6u);
  EXPECT_EQ(U32(file, 6 * 512), 8u);
  // The branch key at root + 12 is the highest key of its left child, entries[7], the eighth
  // sorted key.
  EXPECT_EQ(Text(file, root + 12, 96), tag.entries[7].key);
  EXPECT_EQ(U32(file, root + 8 + kItemLength), 8u) << "rightmost child";
  EXPECT_EQ(U32(file, 8 * 512), 3u);
  // The right leaf starts with the ninth sorted entry.
  EXPECT_EQ(U32(file, 8 * 512 + 8), tag.entries[8].record);
}

TEST_F(IndexFileTest, SortsKeysBytewiseAndLeavesRepeatedKeysOutOfDistinctIndex) {
  // high starts with a byte above 0x7F and is expected last, so keys must be ordered as unsigned
  // bytes.
  const std::string a = Field("1,5", 96), b = Field("2,5", 96), high = Field("\xD0\xBC", 96);
  IndexTagData tag{"ID", kExpression, 96, true, {{b, 1}, {a, 2}, {b, 3}, {high, 4}, {a, 5}}};

  WriteIndexFile(mdx_, tag);
  // A distinct tag keeps the first record given for each repeated key: a keeps 2, not 5, and b
  // keeps 1, not 3.
  const std::vector<IndexKeyEntry> distinct = {{a, 2}, {b, 1}, {high, 4}};
  ASSERT_TRUE(ReadIndexFile(mdx_).has_value());
  EXPECT_TRUE(SameEntries(ReadIndexFile(mdx_)->entries, distinct));
  EXPECT_INDEX_DUMP(mdx_, distinct);

  tag.distinct = false;
  WriteIndexFile(mdx_, tag);
  // Without distinct, both records of each repeat stay, the lower record first.
  const std::vector<IndexKeyEntry> all = {{a, 2}, {a, 5}, {b, 1}, {b, 3}, {high, 4}};
  ASSERT_TRUE(ReadIndexFile(mdx_).has_value());
  EXPECT_TRUE(SameEntries(ReadIndexFile(mdx_)->entries, all));
  EXPECT_INDEX_DUMP(mdx_, all);
}

TEST_F(IndexFileTest, ReadsBackTagDefinition) {
  WriteIndexFile(mdx_, RowTag(2));
  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->name, "ID");
  EXPECT_EQ(read->expression, kExpression);
  EXPECT_EQ(read->keyLength, 96);
  EXPECT_TRUE(read->distinct);
}

// Bytes of 'x' are no index, so reading them gives nothing; WriteIndexFile replaces them anyway.
TEST_F(IndexFileTest, ReplacesAnyOldFileWithoutLeavingTemporaries) {
  WriteBytes(mdx_, Bytes(10000, 'x'));
  EXPECT_FALSE(ReadIndexFile(mdx_).has_value());

  WriteIndexFile(mdx_, RowTag(5));
  // Five rows fit in one node: 8 pages.
  EXPECT_EQ(fs::file_size(mdx_), 8u * 512);
  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->entries.size(), 5u);
  // Only the index file is left in the folder, so no temporary outlives the replace.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 1);
}

// A file that holds the image of the keys already is not written again (opening a big table
// again costs no disk writes), whatever its dates say; a file that differs anywhere, also
// past the first megabyte or only in its length, is replaced by the image.
TEST_F(IndexFileTest, RewritesOnlyAFileThatDiffersFromItsKeys) {
  // 20000 rows make an image of over 2 MiB, so a change past the first megabyte still falls inside
  // the file.
  const IndexTagData tag = RowTag(20000);
  // Written where there is no file yet; the same name, as the header holds it.
  const fs::path fresh = dir_.Path() / "fresh" / mdx_.filename();
  fs::create_directory(fresh.parent_path());
  WriteIndexFile(fresh, tag);
  const Bytes image = ReadBytes(fresh);
  ASSERT_GT(image.size(), std::size_t{2} << 20);
  // Set on each old file, so a file left alone keeps this time and a rewritten one gets a newer
  // one.
  const auto past = fs::last_write_time(fresh) - std::chrono::hours(48);

  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"made and changed in December 2011",
       [](Bytes& b) { b[1] = b[44] = 111, b[2] = b[45] = 12, b[3] = b[46] = 14; }},
      {"a byte of the file header", [](Bytes& b) { b[28] ^= 1; }},
      {"a byte past the first megabyte", [](Bytes& b) { b[(1u << 20) + 12345] ^= 1; }},
      {"the last byte", [](Bytes& b) { b.back() ^= 1; }},
      {"a block more", [](Bytes& b) { b.resize(b.size() + 1024, 0); }},
      {"the last block missing", [](Bytes& b) { b.resize(b.size() - 1024); }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Bytes old = image;
    change(old);
    WriteBytes(mdx_, old);
    fs::last_write_time(mdx_, past);
    WriteIndexFile(mdx_, tag);
    // Finds the dates-only case by the address of its function, so that case must stay first in
    // cases.
    const bool datesOnly = &change == &cases.front().second;
    // A file that differs only in its date bytes keeps its old bytes; any other difference gives
    // the fresh image.
    EXPECT_EQ(ReadBytes(mdx_), datesOnly ? old : image);
    EXPECT_EQ(fs::last_write_time(mdx_) == past, datesOnly);
    // Two entries, the fresh folder and the index file; a leftover temporary would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Path()), fs::directory_iterator()), 2);
  }
}

TEST_F(IndexFileTest, ReportsFilesThatCannotBeWritten) {
  const fs::path missingFolder = dir_.Path() / "missing" / "DATA 1.mdx";
  const fs::path folderInTheWay = dir_.Path() / "taken.mdx";
  fs::create_directories(folderInTheWay / "inside");

  // One path has no parent folder and the other is itself a folder with content; both must fail
  // with a message that quotes the path.
  for (const fs::path& path : {missingFolder, folderInTheWay}) {
    SCOPED_TRACE(path);
    try {
      WriteIndexFile(path, RowTag(1));
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "Unable to create file \"" + path.string() + "\"");
    }
  }
  // Even when the rename target is a folder, no temporary is left behind.
  EXPECT_FALSE(fs::exists(dir_.Path() / "taken.mdx.tmp"));
}

TEST(IndexImage, RefusesTagsTheLayoutCannotHold) {
  const std::vector<std::pair<const char*, std::function<void(IndexTagData&)>>> cases = {
      {"empty name", [](IndexTagData& t) { t.name = ""; }},
      {"name over 10 characters", [](IndexTagData& t) { t.name = "ELEVENCHARS"; }},
      {"key length 0", [](IndexTagData& t) { t.keyLength = 0; }},
      {"key length 101", [](IndexTagData& t) { t.keyLength = 101; }},
      {"expression too long", [](IndexTagData& t) { t.expression = std::string(220, 'A'); }},
      {"short key", [](IndexTagData& t) { t.entries[0].key.pop_back(); }},
      {"record 0", [](IndexTagData& t) { t.entries[1].record = 0; }},
  };
  // Each case spoils one field of a valid two-row tag, and the image builder must throw instead of
  // building an image.
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    IndexTagData tag = RowTag(2);
    spoil(tag);
    EXPECT_THROW(BuildIndexImage("DATA 1", tag, {2011, 12, 14}), std::invalid_argument);
  }
}

TEST_F(IndexFileTest, DamagedOrForeignFilesReadAsNothing) {
  // 81 rows: leaves on pages 6-26, branches on 28 (leaves 6-14) and 30, root on 32.
  const Bytes good = BuildIndexImage("DATA 1", RowTag(81), {2011, 12, 14});
  // 81 rows give three levels, with the root last on page 32.
  ASSERT_EQ(U32(good, kTagHeader), 32u);
  // The first leaf, the branch over leaves 6-14, and the root.
  const std::size_t leaf = 6 * 512, branch = 28 * 512, root = 32 * 512;

  const std::vector<std::pair<const char*, std::function<void(Bytes&)>>> cases = {
      {"empty file", [](Bytes& f) { f.clear(); }},
      {"cut short", [](Bytes& f) { f.erase(f.end() - 512, f.end()); }},
      {"other version", [](Bytes& f) { f[0] = 3; }},
      {"other block length", [](Bytes& f) { f[23] = 2; }},
      {"no tags", [](Bytes& f) { f[28] = 0; }},
      {"tag header past the end", [](Bytes& f) { PutU32(f, 544, 1000); }},
      {"root past the end", [](Bytes& f) { PutU32(f, kTagHeader, 0x7FFFFFFF); }},
      {"root inside the header", [](Bytes& f) { PutU32(f, kTagHeader, 0); }},
      {"other item length", [](Bytes& f) { f[kTagHeader + 18] = 96; }},
      {"cycle", [=](Bytes& f) { PutU32(f, branch + 8, 32); }},
      {"too many keys", [=](Bytes& f) { PutU32(f, leaf, 11); }},
      {"keys out of order",
       [=](Bytes& f) {
         // Swaps the keys of the first two items in leaf 6 and leaves their record numbers in
         // place.
         std::swap_ranges(f.begin() + leaf + 12, f.begin() + leaf + 108,
                          f.begin() + leaf + 12 + kItemLength);
       }},
      {"repeated key",
       [=](Bytes& f) {
         // Copies the first key of leaf 6 over the second, giving two equal keys.
         std::copy_n(f.begin() + leaf + 12, 96, f.begin() + leaf + 12 + kItemLength);
       }},
      {"record 0", [=](Bytes& f) { PutU32(f, leaf + 8, 0); }},
      {"branch key not the highest of its child", [=](Bytes& f) { f[root + 12] ^= 1; }},
      {"leaves at different depths", [=](Bytes& f) { PutU32(f, root + 8 + kItemLength, 26); }},
  };
  WriteBytes(mdx_, good);
  // The unspoiled image must read back, so each failure below comes from its one change; a missing
  // file also reads as nothing.
  ASSERT_TRUE(ReadIndexFile(mdx_).has_value());
  EXPECT_FALSE(ReadIndexFile(dir_.Path() / "missing.mdx").has_value());
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    Bytes damaged = good;
    spoil(damaged);
    WriteBytes(mdx_, damaged);
    // Each spoiled file, from layout fields to a cycle back to the root or a leaf hung directly
    // under the root, must read as nothing rather than throw.
    EXPECT_FALSE(ReadIndexFile(mdx_).has_value());
  }
}

TEST_F(IndexFileTest, HundredThousandRowsReadBackInKeyOrder) {
  const IndexTagData tag = RowTag(100000);
  WriteIndexFile(mdx_, tag);
  std::optional<IndexTagData> read = ReadIndexFile(mdx_);
  ASSERT_TRUE(read.has_value());
  // A hundred thousand rows make a tree several levels deep, and it must still read back in key
  // order.
  EXPECT_TRUE(SameEntries(read->entries, tag.entries));
  EXPECT_INDEX_DUMP(mdx_, tag.entries);
}

// Keys that sort as their numbers do.
std::string NumberKey(int n) {
  // %08d zero-pads, so string order matches number order; 42 gives 00000042,5, padded to 96 bytes.
  char text[16];
  std::snprintf(text, sizeof text, "%08d,5", n);
  return Field(text, 96);
}

// An index file in memory that, after every write, checks that each node the tree reaches from
// the root in the tag header is wholly inside the file: no pointer leads to a block not written
// yet, whatever the write order.
class CheckedIndexDevice : public test::MemoryFileDevice {
 public:
  explicit CheckedIndexDevice(std::shared_ptr<std::string> bytes)
      : MemoryFileDevice(bytes), bytes_(std::move(bytes)) {}

  // The check runs after each write lands, so a pointer written before the node it points to is
  // caught at once. ASSERT failures inside return only from CheckReachable, so callers check
  // HasFatalFailure.
  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    const bool ok = MemoryFileDevice::WriteAt(offset, data, size);
    // Counted so a test can see that an insert actually wrote.
    ++writes;
    CheckReachable(Read32(kTagHeader), 0);
    return ok;
  }

  int writes = 0;

 private:
  std::uint32_t Read32(std::size_t offset) const {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes_->data() + offset);
    // b[3] is widened before the 24-bit shift, so a top byte of 0x80 or more does not overflow
    // int.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  }

  void CheckReachable(std::uint32_t page, int depth) {
    // The depth limit stops a cycle from recursing without end.
    ASSERT_LT(depth, 20);
    // Pages below 6 belong to the header and the tag header.
    ASSERT_GE(page, 6u);
    // The node's whole 1024-byte block must lie within the bytes written so far.
    ASSERT_LE(page * 512u + 1024u, bytes_->size()) << "pointer to an unwritten block";
    const std::uint32_t count = Read32(page * 512);
    ASSERT_LE(count, 11u);
    const std::uint32_t rightmost = Read32(page * 512 + 8 + count * kItemLength);
    // A zero rightmost pointer marks a leaf, which has no children to visit.
    if (rightmost == 0) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      CheckReachable(Read32(page * 512 + 8 + i * kItemLength), depth + 1);
    }
    CheckReachable(rightmost, depth + 1);
  }

  // Shares the buffer with the base device, so the checks see every write it stores.
  std::shared_ptr<std::string> bytes_;
};

struct InsertCase {
  const char* name;
  std::vector<int> start;                // keys the file is built with
  std::vector<std::vector<int>> batches;  // keys added in place, a batch at a time
  int depthAfter;                         // levels of the tree at the end
};

// Keys 10, 20, ... 10 * count.
std::vector<int> Tens(int count) {
  std::vector<int> keys;
  for (int i = 1; i <= count; ++i) keys.push_back(10 * i);
  return keys;
}

// count keys from a shuffled range, for splits all over the tree.
std::vector<std::vector<int>> Shuffled(int count, int batchSize, unsigned seed) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(10 * i + 5);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
  std::vector<std::vector<int>> batches;
  for (std::size_t i = 0; i < keys.size(); i += batchSize) {
    batches.emplace_back(keys.begin() + i, keys.begin() + std::min(keys.size(), i + batchSize));
  }
  return batches;
}

TEST_F(IndexFileTest, KeysAddedInPlaceReadBackAsTheSortedKeys) {
  // A rebuilt leaf holds 8 keys with room for 2: the third key into it splits it.
  const std::vector<InsertCase> cases = {
      {"split of the root leaf at its last key: new highest key", Tens(8), {{90, 100}, {110}}, 2},
      {"split at the first key: new lowest key", Tens(8), {{1}, {2}, {3}}, 2},
      {"split in the middle", Tens(8), {{41, 42}, {43}}, 2},
      {"a leaf under a branch fills and splits at its last key", Tens(80), {{75, 76, 77}}, 2},
      {"new highest key of a deep tree", Tens(800), {{8010}, {8020}, {8030}}, 3},
      {"new lowest key of a deep tree", Tens(800), {{1}, {2}, {3}}, 3},
      {"splits up to the root", Tens(80), {{71, 72, 73, 74, 75, 76, 77, 78, 79}}, 3},
      {"empty index grows a tree key by key", {}, Shuffled(300, 1, 7), 3},
      {"many splits in one batch", Tens(800), Shuffled(2000, 500, 11), 4},
  };
  for (const InsertCase& c : cases) {
    SCOPED_TRACE(c.name);
    IndexTagData tag{"ID", kExpression, 96, true, {}};
    // Records are numbered from 1 in the order keys are added, start keys first.
    std::uint32_t record = 0;
    // The map keeps keys sorted with their records, which is the order the reader must return.
    std::map<std::string, std::uint32_t> model;
    for (int n : c.start) {
      tag.entries.push_back({NumberKey(n), ++record});
      model[NumberKey(n)] = record;
    }
    // The starting file is built in memory; all later changes go through the checked device.
    const Bytes image = BuildIndexImage("DATA 1", tag, {2011, 12, 14});
    auto bytes = std::make_shared<std::string>(image.begin(), image.end());
    CheckedIndexDevice device(bytes);
    for (const auto& batch : c.batches) {
      std::vector<IndexKeyEntry> added;
      for (int n : batch) {
        added.push_back({NumberKey(n), ++record});
        model[NumberKey(n)] = record;
      }
      const int writesBefore = device.writes;
      // Success is an empty optional; the tree checks run inside each write.
      ASSERT_EQ(InsertIntoIndexFile(device, 96, added), std::nullopt);
      // Stops here if a reachability check failed inside the device.
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_GT(device.writes, writesBefore);

      // Copied to disk so that the file reader and index_dump see the bytes after the inserts.
      WriteBytes(mdx_, Bytes(bytes->begin(), bytes->end()));
      const Bytes file = ReadBytes(mdx_);
      // After the tree grows, the page count in the header must still match the length.
      EXPECT_EQ(U32(file, 32) * 512u, file.size()) << "pages in file";
      std::optional<IndexTagData> read = ReadIndexFile(mdx_);
      ASSERT_TRUE(read.has_value());
      std::vector<IndexKeyEntry> expected;
      for (const auto& [key, r] : model) expected.push_back({key, r});
      ASSERT_TRUE(SameEntries(read->entries, expected));
    }
    const Bytes file = ReadBytes(mdx_);
    EXPECT_EQ(TreeDepth(file), c.depthAfter);
    // After the inserts, as after a rebuild, every page from page 4 on belongs to the tag.
    EXPECT_EQ(U32(file, kTagHeader + 4), U32(file, 32) - 4) << "pages of the tag";
    std::vector<IndexKeyEntry> expected;
    for (const auto& [key, r] : model) expected.push_back({key, r});
    EXPECT_INDEX_DUMP(mdx_, expected);
  }
}

TEST_F(IndexFileTest, InPlaceRefusesFilesItDidNotWriteAsItWould) {
  IndexTagData tag{"ID", kExpression, 96, true, {{NumberKey(1), 1}, {NumberKey(2), 2}}};
  const Bytes image = BuildIndexImage("DATA 1", tag, {2011, 12, 14});
  // Each case makes a file unlike what the writer produces: empty, torn, a key length of 90
  // against the 96 passed, or a root page far past the end.
  const std::vector<std::pair<const char*, std::function<void(std::string&)>>> cases = {
      {"empty file", [](std::string& f) { f.clear(); }},
      {"torn: shorter than its page count", [](std::string& f) { f.resize(f.size() - 100); }},
      {"other key length", [](std::string& f) { f[kTagHeader + 12] = 90; }},
      {"root past the end", [](std::string& f) { f[kTagHeader + 1] = 0x7F; }},
  };
  for (const auto& [name, spoil] : cases) {
    SCOPED_TRACE(name);
    auto bytes = std::make_shared<std::string>(image.begin(), image.end());
    spoil(*bytes);
    test::MemoryFileDevice device(bytes);
    // A refused insert returns a value instead of an empty optional.
    EXPECT_NE(InsertIntoIndexFile(device, 96, {{NumberKey(3), 3}}), std::nullopt);
  }
  auto bytes = std::make_shared<std::string>(image.begin(), image.end());
  test::MemoryFileDevice device(bytes);
  // Key 2 is already present with record 2, so adding it again to the distinct tag is refused.
  EXPECT_NE(InsertIntoIndexFile(device, 96, {{NumberKey(2), 3}}), std::nullopt)
      << "a key already there";
}

}  // namespace
}  // namespace ionlog::table
