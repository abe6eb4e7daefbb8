// The trail at a table's open, from real runs (simulated meter -> logger -> table and trail):
// the table's life is on record, a row stored without its event (a crash between the two) is
// given one when the table is next opened, and a table that never had a trail gets one listing
// its rows.

#include <gtest/gtest.h>

#include <fstream>

#include "audit/sha256.h"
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

std::vector<std::string> Kinds(const fs::path& table) {
  std::vector<std::string> kinds;
  audit::Trail trail(table);
  for (const audit::Event& e : trail.Events()) kinds.push_back(e.kind);
  return kinds;
}

// The SHA-256 of each live record of the table, by record order.
std::vector<std::string> RecordHashes(const fs::path& table) {
  auto file =
      table::DbfFile::Open(table::OpenFileForInspection(table), table, table::OpenMode::kShared);
  std::vector<std::string> hashes;
  std::string record;
  for (std::uint32_t k = 1; k <= file->RecordCount(); ++k) {
    file->ReadRecord(k, record);
    hashes.push_back(audit::Sha256Hex(record));
  }
  return hashes;
}

TEST(AuditOpenTest, RowsWithoutEventsGetThemAtTheNextOpen) {
  test::TempDir dir;
  sim::MeterOptions options;
  options.syn_interval = 250ms;
  sim::SimulatedMeter meter(options);
  const fs::path table = dir.Path() / "t.dbf";
  const fs::path trailFile = audit::Trail::PathFor(table);
  const auto download = [&] {
    Logger logger(dir.Path(), {"notebook", "--port", meter.SlavePath(), "--table", "t.dbf",
                               "--operator", "lab"});
    ASSERT_EQ(logger.Wait(60s), kExitDone) << logger.Errors();
  };
  download();
  const auto rows = static_cast<std::int64_t>(RecordHashes(table).size());
  ASSERT_GE(rows, 3);
  std::vector<std::string> kinds = Kinds(table);
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[1], "table_made");
  EXPECT_EQ(kinds.back(), "table_closed");
  EXPECT_TRUE(audit::Verify(table).empty());

  // A crash after the last row was stored, before its event: the trail ends before that event.
  {
    const std::vector<std::string> lines = Lines(FileText(trailFile));
    std::size_t lastRow = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find("\"kind\":\"row\"") != std::string::npos) lastRow = i;
    }
    std::ofstream out(trailFile, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lastRow; ++i) out << lines[i] << '\n';
  }
  ASSERT_FALSE(audit::Verify(table).empty());
  download();
  audit::Trail trail(table);
  const auto& events = trail.Events();
  const auto found = std::find_if(events.begin(), events.end(),
                                  [](const audit::Event& e) { return e.kind == "found"; });
  ASSERT_NE(found, events.end());
  EXPECT_EQ(found->Integer("n"), rows);
  EXPECT_EQ(found->Text("sha256"), RecordHashes(table).back());
  EXPECT_EQ(found->Text("note"), "found at open without an event");
  EXPECT_EQ(std::next(found)->kind, "table_opened");
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const audit::Event& e) { return e.kind == "found"; }),
            1);
  EXPECT_TRUE(audit::Verify(table).empty());

  // A table from before trails: its first event lists every row and its hash.
  fs::remove(trailFile);
  download();
  kinds = Kinds(table);
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds[1], "existing_rows");
  EXPECT_EQ(kinds[2], "table_opened");
  const std::string listing = Lines(FileText(trailFile))[1];
  const std::vector<std::string> hashes = RecordHashes(table);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_NE(listing.find("{\"n\":" + std::to_string(i + 1) + ","), std::string::npos) << i;
    EXPECT_NE(listing.find("\"sha256\":\"" + hashes[i] + "\""), std::string::npos) << i;
  }
  EXPECT_TRUE(audit::Verify(table).empty());
  // And a reopen finds nothing new.
  download();
  kinds = Kinds(table);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "existing_rows"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "found"), 0);
}

}  // namespace
}  // namespace ionlog::logger
