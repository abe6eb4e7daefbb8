#include "audit/trail.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "audit/sha256.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace ionlog::audit {
namespace {

namespace fs = std::filesystem;
using test::FileText;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// FIPS 180-2's examples.
TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Line 1 names the table; every line starts with the same keys in the same order and carries
// the hash of the line before it.
TEST(Trail, LinesAreChainedAndStartAlike) {
  test::TempDir dir;
  SetProgram("ionlog-logger");
  Trail trail(dir.Path() / "DATA 1.DBF");
  EXPECT_EQ(Trail::PathFor(dir.Path() / "DATA 1.DBF"), dir.Path() / "DATA 1.audit");
  EXPECT_EQ(trail.Append("serial", R"("serial":"4321","from_n":1)"), 2u);
  EXPECT_EQ(trail.Append("published", R"("first_n":1)"), 3u);
  SetProgram("ionlog");

  const std::string text = FileText(dir.Path() / "DATA 1.audit");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = LinesOf(text);
  ASSERT_EQ(lines.size(), 3u);
  const std::regex head(
      R"re(^\{"seq":(\d+),"prev":"([0-9a-f]{64})","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z",)re"
      R"re("offset":"[+-]\d\d:\d\d","operator":"[^"]*","host":"[^"]*","program":"ionlog-logger",)re"
      R"re("version":"[^"]+","kind":"([a-z]+)"(.*)\}$)re");
  const char* kinds[] = {"trail", "serial", "published"};
  const char* rest[] = {R"(,"table":"DATA 1.DBF")", R"(,"serial":"4321","from_n":1)",
                        R"(,"first_n":1)"};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, head)) << lines[i];
    EXPECT_EQ(m[1], std::to_string(i + 1));
    EXPECT_EQ(m[2], i == 0 ? std::string(64, '0') : Sha256Hex(lines[i - 1]));
    EXPECT_EQ(m[3], kinds[i]);
    EXPECT_EQ(m[4], rest[i]);
  }
}

// The serial in force for a row is the last one recorded from its N or before.
TEST(Trail, SerialForEachRowAndPublishedOnce) {
  test::TempDir dir;
  Trail writer(dir.Path() / "T.DBF");
  Trail reader(dir.Path() / "T.DBF");
  EXPECT_EQ(reader.SerialFor(1), std::nullopt);
  EXPECT_FALSE(reader.LastSerial());
  EXPECT_FALSE(reader.EverPublished());
  writer.Append("serial", R"("serial":"1207","from_n":1)");
  writer.Append("serial", R"("serial":null,"from_n":4)");
  writer.Append("serial", R"("serial":"9\"9","from_n":6)");
  // A table emptied and filled again: its N start anew.
  writer.Append("serial", R"("serial":"55","from_n":1)");
  const std::pair<int, std::optional<std::string>> expected[] = {
      {1, "55"}, {3, "55"}, {4, std::nullopt}, {5, std::nullopt}, {6, "9\"9"}, {99, "9\"9"}};
  for (const auto& [n, serial] : expected) EXPECT_EQ(reader.SerialFor(n), serial) << n;
  EXPECT_EQ(reader.LastSerial(), std::optional<std::optional<std::string>>("55"));
  writer.Append("published", R"("first_n":1)");
  EXPECT_TRUE(reader.EverPublished());
}

// Damage: a torn last line is passed over and ended before the next line; a file that is no
// trail is put aside and made anew, and says so; odd lines in between are skipped.
TEST(Trail, ReadingToleratesDamage) {
  test::TempDir dir;
  const fs::path table = dir.Path() / "T.DBF";
  const fs::path file = Trail::PathFor(table);
  {
    Trail trail(table);
    trail.Append("serial", R"("serial":"1","from_n":1)");
  }
  const std::string whole = FileText(file);
  std::ofstream(file, std::ios::binary | std::ios::app)
      << "not json\n{\"seq\":4,\"kind\":\"serial\",\"serial\":\"2\",\"from";
  Trail trail(table);
  EXPECT_EQ(trail.Events().size(), 2u);
  EXPECT_EQ(trail.SerialFor(9), "1");
  EXPECT_EQ(trail.Append("published", R"("first_n":1)"), 3u);
  auto lines = LinesOf(FileText(file));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[3], R"({"seq":4,"kind":"serial","serial":"2","from)");
  EXPECT_NE(lines[4].find(R"("prev":")" + Sha256Hex(lines[3]) + "\""), std::string::npos);
  EXPECT_TRUE(trail.EverPublished());

  const std::string spoilt[] = {std::string(100, '\0'), "garbage\n", "{\"seq\":1}\n"};
  for (const std::string& bytes : spoilt) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    Trail again(table);
    EXPECT_FALSE(again.EverPublished());
    EXPECT_EQ(again.Append("published", R"("first_n":2)"), 2u);
    EXPECT_NE(again.Problem().find("made anew"), std::string::npos) << again.Problem();
    EXPECT_EQ(FileText(fs::path(file.string() + ".damaged")), bytes);
    EXPECT_EQ(LinesOf(FileText(file)).size(), 2u);
    EXPECT_TRUE(again.EverPublished());
  }
}

// Each whole line's "prev" is the hash of the line before it (a torn line included, as the
// line that follows it was chained to it); returns the seq of each line, 0 for a non-event.
std::vector<std::uint64_t> ChainedSeqs(const std::string& text) {
  std::vector<std::uint64_t> seqs;
  std::string prev(64, '0');
  for (const std::string& line : LinesOf(text)) {
    const auto event = ParseEvent(line);
    seqs.push_back(event ? event->seq : 0);
    if (event) {
      EXPECT_EQ(event->Text("prev"), prev) << line;
    }
    prev = Sha256Hex(line);
  }
  return seqs;
}

// An append reads no more than the file's end, and only when another writer changed the file
// since: whatever came in between (another object's or another program's lines, a torn line,
// a last line longer than one read, a line that is no event, the file made anew), the next
// line follows the file's real last line and its seq.
TEST(Trail, AppendsFollowWhateverCameBetween) {
  const std::string longNote(20000, 'x');
  struct Case {
    const char* name;
    std::function<void(Trail& other, const fs::path& file)> between;
    std::vector<std::uint64_t> seqs;  // of the file's lines afterwards
  };
  const auto raw = [](const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::app) << bytes;
  };
  const Case cases[] = {
      {"nothing", [](Trail&, const fs::path&) {}, {1, 2, 3}},
      {"another object",
       [](Trail& other, const fs::path&) { other.Append("x", ""); },
       {1, 2, 3, 4}},
      {"another object, a long line",
       [&](Trail& other, const fs::path&) {
         other.Append("x", "\"note\":" + JsonString(longNote));
       },
       {1, 2, 3, 4}},
      {"a torn line",
       [&](Trail&, const fs::path& file) { raw(file, R"({"seq":3,"kind":"x","no)"); },
       {1, 2, 0, 3}},
      {"a line that is no event",
       [&](Trail&, const fs::path& file) { raw(file, "junk\n"); },
       {1, 2, 0, 3}},
      {"made anew by another object",
       [&](Trail& other, const fs::path& file) {
         fs::remove(file);
         other.Append("x", "");
         other.Append("x", "");
         other.Append("x", "");
       },
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path table = dir.Path() / "T.DBF";
    Trail mine(table);
    Trail other(table);
    mine.Append("serial", R"("serial":"1","from_n":1)");
    c.between(other, Trail::PathFor(table));
    mine.Append("serial", R"("serial":"2","from_n":5)");
    const std::string text = FileText(Trail::PathFor(table));
    EXPECT_EQ(ChainedSeqs(text), c.seqs);
    // The queries of both objects see the last serial, whoever wrote it.
    EXPECT_EQ(mine.SerialFor(9), "2");
    EXPECT_EQ(other.SerialFor(9), "2");
    EXPECT_EQ(other.Events().back().seq, c.seqs.back());
  }
}

// Many appends of two objects in turn, queried between them: the chain holds throughout and the
// queries' view keeps up with both.
TEST(Trail, TwoWritersInTurnKeepOneChain) {
  test::TempDir dir;
  Trail a(dir.Path() / "T.DBF");
  Trail b(dir.Path() / "T.DBF");
  for (int i = 1; i <= 60; ++i) {
    Trail& writer = i % 3 == 0 ? b : a;
    writer.Append("serial",
                  "\"serial\":\"" + std::to_string(i) + "\",\"from_n\":" + std::to_string(i));
    EXPECT_EQ(a.LastSerial(), std::optional<std::optional<std::string>>(std::to_string(i)));
    EXPECT_EQ(b.SerialFor(i), std::to_string(i));
  }
  const auto seqs = ChainedSeqs(FileText(Trail::PathFor(dir.Path() / "T.DBF")));
  ASSERT_EQ(seqs.size(), 61u);
  for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
  EXPECT_EQ(a.Events().size(), 61u);
}

TEST(Trail, JsonTextsAreUtf8Whatever) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01"), R"("a\"b\\c\u000a\u0001")");
  EXPECT_EQ(JsonString("\xD0\xBC\xD0\x92"), "\"\xD0\xBC\xD0\x92\"");
  // Bytes that are no UTF-8 stand for the Latin-1 characters of their numbers.
  EXPECT_EQ(JsonString("\xEC\xC2"), "\"\xC3\xAC\xC3\x82\"");
  const auto event = ParseEvent(R"({"seq":2,"kind":"x","a":{"b":[1,"}"]},"s":"q\"\\"} )");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->Text("s"), "q\"\\");
  EXPECT_FALSE(ParseEvent(R"({"seq":2,"kind":"x"} trailing)"));
  EXPECT_FALSE(ParseEvent(R"({"seq":0,"kind":"x"})"));
}

}  // namespace
}  // namespace ionlog::audit
