// Verify against real runs: the logger downloads the simulated meter's notebook into a table
// and its trail; each case then changes the pair as another program (or a cut) would.

#include <gtest/gtest.h>

#include <fstream>

#include "audit/trail.h"
#include "audit/verify.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "table/dbf_file.h"
#include "table/file_device.h"
#include "tests/logger/logger_process.h"
#include "tests/support/temp_dir.h"

namespace ionlog::logger {
namespace {

using Kind = audit::Finding::Kind;

// Binary mode with truncation writes the bytes exactly as given, with no line-end translation and
// nothing left over from the old content.
void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Where a field of record k lies in the file.
std::size_t FieldAt(const fs::path& table, std::uint32_t k, const std::string& name) {
  // The table is opened only to learn its field layout; the bytes themselves come from a plain
  // read of the file.
  auto file = table::DbfFile::Open(table::OpenFileForInspection(table), table,
                                   table::OpenMode::kShared);
  const std::string bytes = FileText(table);
  // The header length (bytes 8–9) and record length (bytes 10–11) are little-endian 16-bit values.
  // Example: header 289, record 100, k 2 and a field offset of 12 give 289 + 100 + 12 = 401.
  const auto header = static_cast<std::size_t>(static_cast<unsigned char>(bytes[8]) |
                                               static_cast<unsigned char>(bytes[9]) << 8);
  const auto length = static_cast<std::size_t>(static_cast<unsigned char>(bytes[10]) |
                                               static_cast<unsigned char>(bytes[11]) << 8);
  // Callers subtract 1 from N's position to reach a record's start, which relies on N lying one
  // byte into each record.
  const auto& field = file->Fields()[static_cast<std::size_t>(file->FieldIndex(name))];
  return header + (k - 1) * length + static_cast<std::size_t>(field.offset);
}

// The name is both the test's name and the subdirectory for its copies; change edits the copied
// table and trail in place.
struct Case {
  const char* name;
  void (*change)(const fs::path& table, const fs::path& trail, int rows);
  // Kind and N (rows), line after row 1's event (chain), lines before the last (cut).
  std::vector<std::pair<Kind, std::int64_t>> expected;
  const char* text;  // a part of the first finding's text
};

void SetCount(std::string& bytes, std::uint32_t count) {
  // The record count is written as 4 little-endian bytes at offsets 4–7; for example, 5 becomes 05
  // 00 00 00.
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i));
}

// One real download serves the whole suite. Each case works on its own copies, so no case sees
// another's changes.
class AuditVerifyTest : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // The directory is a heap-allocated static so that it outlives every test; TearDownTestSuite
    // deletes it.
    dir_ = new test::TempDir();
    sim::MeterOptions options;
    options.syn_interval = 250ms;
    sim::SimulatedMeter meter(options);
    // The notebook size is read before the download. Cases use it as the table's row count, so the
    // last record is row rows.
    rows_ = static_cast<int>(meter.State().notebook.size());
    Logger logger(dir_->Path(), {"notebook", "--port", meter.SlavePath(), "--table", "t.dbf",
                                 "--operator", "Иванова"});
    ASSERT_EQ(logger.Wait(60s), kExitDone) << logger.Errors();
    const std::vector<std::string> lines =
        Lines(FileText(audit::Trail::PathFor(dir_->Path() / "t.dbf")));
    lineCount_ = static_cast<std::int64_t>(lines.size());
    // rowLine_ is the 1-based line of the first row event; the loop stops once it is set.
    for (std::size_t i = 0; i < lines.size() && rowLine_ == 0; ++i) {
      if (lines[i].find("\"kind\":\"row\"") != std::string::npos) rowLine_ = static_cast<std::int64_t>(i) + 1;
    }
  }
  static void TearDownTestSuite() { delete dir_; }

  static inline test::TempDir* dir_ = nullptr;
  static inline int rows_ = 0;
  static inline std::int64_t rowLine_ = 0;    // the line of row 1's event
  static inline std::int64_t lineCount_ = 0;
};

TEST_P(AuditVerifyTest, ReportsEachChangeAsWhatItIs) {
  const Case& c = GetParam();
  ASSERT_GE(rows_, 3);
  const fs::path caseDir = dir_->Path() / c.name;
  fs::create_directories(caseDir);
  const fs::path table = caseDir / "t.dbf";
  const fs::path trail = audit::Trail::PathFor(table);
  // Both files are copied unchanged before the case edits them.
  fs::copy_file(dir_->Path() / "t.dbf", table);
  fs::copy_file(audit::Trail::PathFor(dir_->Path() / "t.dbf"), trail);
  c.change(table, trail, rows_);

  const std::vector<audit::Finding> findings = audit::Verify(table);
  std::vector<std::pair<Kind, std::int64_t>> got;
  for (const audit::Finding& f : findings) {
    // Chain findings by their line counted from row 1's event; a cut by its distance from the
    // end.
    const auto line = static_cast<std::int64_t>(f.line);
    // Example: a chain broken on row 1's own line gives 0, and a cut on the trail's last line
    // gives lineCount_ − line = 0. Row findings give their N.
    got.emplace_back(f.kind, f.kind == Kind::kChainBroken ? line - rowLine_
                             : f.kind == Kind::kTrailCut  ? lineCount_ - line
                                                          : f.n);
  }
  // Both the kinds and their order must match what Verify returns.
  EXPECT_EQ(got, c.expected);
  // The text is checked only when there is a finding, so the untouched case's empty text is never
  // used.
  if (!findings.empty()) {
    EXPECT_NE(audit::FindingText(findings.front()).find(c.text), std::string::npos)
        << audit::FindingText(findings.front());
  }
}

// Lines of the logger's trail: 1 trail, 2 serial, 3.. one row each, then the notebook event.
INSTANTIATE_TEST_SUITE_P(
    RealRuns, AuditVerifyTest,
    testing::Values(
        Case{"untouched", [](const fs::path&, const fs::path&, int) {}, {}, ""},
        Case{"note_changed",
             [](const fs::path& dbf, const fs::path&, int) {
               std::string bytes = FileText(dbf);
               // Five bytes of row 2's NOTE are overwritten, which changes the row outside its
               // key.
               bytes.replace(FieldAt(dbf, 2, "NOTE"), 5, "fixed");
               WriteText(dbf, bytes);
             },
             {{Kind::kRowChanged, 2}},
             "outside the key"},
        Case{"value_byte_changed",
             [](const fs::path& dbf, const fs::path&, int) {
               std::string bytes = FileText(dbf);
               char& digit = bytes[FieldAt(dbf, 2, "VALUE")];
               // Swapping between 9 and 8 always changes the byte, whatever digit was there.
               digit = digit == '9' ? '8' : '9';
               WriteText(dbf, bytes);
             },
             {{Kind::kRowChanged, 2}},
             "VALUE"},
        Case{"row_removed",
             [](const fs::path& dbf, const fs::path&, int rows) {
               std::string bytes = FileText(dbf);
               // The file is cut at the last record's start, the end-of-file byte 0x1A is put
               // back, and the count is lowered by one, so the last row disappears and is reported
               // by its N.
               const std::size_t end = FieldAt(dbf, static_cast<std::uint32_t>(rows), "N") - 1;
               bytes.resize(end);
               bytes += '\x1A';
               SetCount(bytes, static_cast<std::uint32_t>(rows - 1));
               WriteText(dbf, bytes);
             },
             {{Kind::kRowRemoved, 5}},
             "gone without an event"},
        Case{"row_appended",
             [](const fs::path& dbf, const fs::path&, int rows) {
               std::string bytes = FileText(dbf);
               const std::size_t first = FieldAt(dbf, 1, "N") - 1;
               const std::size_t last = FieldAt(dbf, static_cast<std::uint32_t>(rows), "N") - 1;
               // The record length is taken as the distance between records 1 and 2. The copy of
               // the last record gets N "   99".
               std::string record = bytes.substr(last, FieldAt(dbf, 2, "N") - FieldAt(dbf, 1, "N"));
               record.replace(FieldAt(dbf, 1, "N") - first, 5, "   99");
               // The record is inserted before the file's final byte, and the count is raised so
               // the new record is read.
               bytes.insert(bytes.size() - 1, record);
               SetCount(bytes, static_cast<std::uint32_t>(rows + 1));
               WriteText(dbf, bytes);
             },
             {{Kind::kRowAdded, 99}},
             "added outside"},
        Case{"trail_line_removed",
             [](const fs::path&, const fs::path& sidecar, int) {
               std::string text = FileText(sidecar);
               // start is just past the newline before the first row event; the erase removes that
               // line including its newline.
               const std::size_t start = text.rfind('\n', text.find("\"kind\":\"row\"")) + 1;
               text.erase(start, text.find('\n', start) + 1 - start);
               WriteText(sidecar, text);
             },
             // Row 1's event is gone: the chain breaks where it was, once, and row 1 is a row
             // without an event.
             {{Kind::kChainBroken, 0}, {Kind::kRowAdded, 1}},
             "does not follow"},
        Case{"trail_line_changed",
             [](const fs::path&, const fs::path& sidecar, int) {
               std::string text = FileText(sidecar);
               const std::size_t at = text.find("\"kind\":\"row\"");
               // Changing the first row event's n from 1 to 7 breaks the hash on the next line,
               // leaves row 1 without an event, and claims a row 7 the table lacks.
               text.replace(text.find("\"n\":1,", at), 6, "\"n\":7,");
               WriteText(sidecar, text);
             },
             // The line after it breaks; what the changed line claims is reported too.
             {{Kind::kChainBroken, 1}, {Kind::kRowAdded, 1}, {Kind::kRowRemoved, 7}},
             "does not follow"},
        Case{"trail_cut",
             [](const fs::path&, const fs::path& sidecar, int) {
               std::string text = FileText(sidecar);
               // Dropping the last 10 bytes leaves the final line without its line feed, so the
               // cut is reported on the last line.
               text.resize(text.size() - 10);
               WriteText(sidecar, text);
             },
             {{Kind::kTrailCut, 0}},
             "without its line feed"}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ionlog::logger
