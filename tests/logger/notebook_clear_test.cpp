// notebook --clear clears only after a download that kept every record, and says why not.

#include <gtest/gtest.h>

#include "audit/trail.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "tests/logger/logger_process.h"
#include "tests/support/temp_dir.h"

namespace ionlog::logger {
namespace {

// Runs the notebook command with --clear against a simulated meter that has a damaged inner entry.
// It checks that the logger exits with the meter code, reports the skipped record, and leaves the
// meter's notebook unchanged. It also checks that the audit trail logs a notebook event just
// before the table's close.
TEST(NotebookClearTest, ADamagedRecordKeepsTheNotebookAndTheTrailSaysWhatWasRead) {
  test::TempDir dir;
  sim::MeterOptions options;
  options.syn_interval = 250ms;
  options.faults.bad_inner_entries = {2};
  sim::SimulatedMeter meter(options);
  // The snapshot is taken before the logger runs, so the later equality proves --clear removed
  // nothing.
  const auto notebook = meter.State().notebook;
  Logger logger(dir.Path(), {"notebook", "--port", meter.SlavePath(), "--table", "t.dbf",
                             "--clear", "--operator", "lab"});
  EXPECT_EQ(logger.Wait(60s), kExitMeter) << logger.Errors();
  EXPECT_NE(logger.Errors().find("the notebook is not cleared: 1 damaged record was skipped"),
            std::string::npos)
      << logger.Errors();
  EXPECT_EQ(meter.State().notebook, notebook);
  audit::Trail trail(dir.Path() / "t.dbf");
  const auto& events = trail.Events();
  // The table's close comes after the download's event.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().kind, "table_closed");
  const audit::Event& last = events[events.size() - 2];
  EXPECT_EQ(last.kind, "notebook");
  // The read count equals the full notebook size, so it includes the damaged record.
  EXPECT_EQ(last.Integer("read"), static_cast<std::int64_t>(notebook.size()));
  EXPECT_EQ(last.Integer("damaged"), 1);
  EXPECT_EQ(last.Text("operator"), "lab");
}

// --strict without an operator fails for poll, and with --clear it also needs --reason. The
// operator name is stored trimmed, and "audit check" is rejected while "audit verify" parses.
TEST(NotebookClearTest, StrictNeedsAnOperatorAndAReason) {
  EXPECT_THROW(ParseOptions({"poll", "--port", "x", "--strict"}), std::invalid_argument);
  EXPECT_THROW(ParseOptions({"notebook", "--port", "x", "--strict", "--operator", "a", "--clear"}),
               std::invalid_argument);
  const Options ok = ParseOptions(
      {"notebook", "--port", "x", "--strict", "--operator", " a ", "--clear", "--reason", "full"});
  EXPECT_EQ(ok.operatorName, "a");
  EXPECT_EQ(ok.reason, "full");
  EXPECT_THROW(ParseOptions({"audit", "check", "--table", "t.dbf"}), std::invalid_argument);
  EXPECT_EQ(ParseOptions({"audit", "verify", "--table", "t.dbf"}).auditAction, "verify");
}

}  // namespace
}  // namespace ionlog::logger
