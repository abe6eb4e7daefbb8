/*
 * Downloads and clears the simulated meter's notebook through real tasks and checks the rows added
 * to the table, the counts and warnings handed to the window, the progress calls, and how damaged,
 * broken, empty, repeated and stopped downloads and unacknowledged clears end.
 */
#include "task_fixture.h"

namespace ionlog::test {
namespace {

using device::cmdClearNotebook;
using device::cmdReadNotebook;

TEST_F(TaskTest, DamagedEntryIsSkippedButCounted) {
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(3);
  // Entry 2's inner data is spoilt; it must be left out of the table while still acknowledged and
  // counted.
  options.faults.bad_inner_entries = {2};
  StartMeter(options);
  RunToEnd(cmdReadNotebook);
  const auto rows = hooks_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Field(rows[0], kNote), "Блокнот 001");
  EXPECT_EQ(Field(rows[1], kNote), "Блокнот 003");
  // NNOTE keeps the meter's entry number, while N continues from the table's last row, so entry 3
  // becomes row 2.
  EXPECT_EQ(Field(rows[0], kNnote), "1");
  EXPECT_EQ(Field(rows[1], kNnote), "3");
  EXPECT_EQ(Field(rows[1], kN), "2");
  // Every entry read is acknowledged, the damaged one included.
  EXPECT_EQ(meter_->AcksReceived(), 3);
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.warnings, 1);  // the meter has nothing after the third record
  EXPECT_EQ(seen.cutShort, 0);  // falling silent between records is the normal end
  // Progress is shown for the download and hidden when it ends.
  EXPECT_EQ(seen.progressShown, (std::vector<bool>{true, false}));
  EXPECT_EQ(seen.indicatorResets, 3);
  // The counts and the warning come once the window is back, in that order.
  EXPECT_EQ(seen.notebookCounts, (std::vector<device::NotebookCounts>{{3, 2, 0, 1}}));
  EXPECT_EQ(seen.events, (std::vector<std::string>{"ended", "counts", "warning"}));
}

TEST_F(TaskTest, ReadingTheSameNotebookTwiceAddsNoRows) {
  StartMeter();
  RunToEnd(cmdReadNotebook);
  const auto first = hooks_.Rows();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(Field(first[2], kUnit), "мВ");
  EXPECT_EQ(Field(first[2], kValue), "215,4");  // trailing blank: DBF padding
  EXPECT_EQ(Field(first[2], kTime), "10:02:17");
  EXPECT_EQ(Field(first[2], kDate), "11.03.24");
  // A second read of the same entries must leave the table unchanged; in the counts, the five
  // moves from the second place to the third.
  RunToEnd(cmdReadNotebook);
  EXPECT_EQ(hooks_.Rows(), first);
  // Warnings add up across reads: one per read.
  EXPECT_EQ(hooks_.Seen().warnings, 2);
  EXPECT_EQ(hooks_.Seen().notebookCounts,
            (std::vector<device::NotebookCounts>{{5, 5, 0, 0}, {5, 0, 5, 0}}));
  // Five entries acknowledged on each of the two reads; on failure the received command codes are
  // printed.
  EXPECT_EQ(meter_->AcksReceived(), 10) << testing::PrintToString(CommandCodes());
}

TEST_F(TaskTest, RecordBrokenMidwayEndsTheDownloadCutShort) {
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(5);
  // The first reply comes short, so the download stops with no rows, one cut-short report and
  // still one warning.
  options.faults.short_reply = 1;
  StartMeter(options);
  RunToEnd(cmdReadNotebook);
  EXPECT_TRUE(hooks_.Rows().empty());
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.cutShort, 1);
  EXPECT_EQ(seen.warnings, 1);
  EXPECT_EQ(seen.notebookCounts, (std::vector<device::NotebookCounts>{{0, 0, 0, 0}}));
}

TEST_F(TaskTest, FullNotebookStepsTheProgressWithoutWarning) {
  paced_ = false;
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(512);
  StartMeter(options);
  RunToEnd(cmdReadNotebook, 120s);
  const auto rows = hooks_.Rows();
  ASSERT_EQ(rows.size(), 512u);
  EXPECT_EQ(Field(rows.back(), kNote), "Блокнот 512");
  EXPECT_EQ(Field(rows.back(), kN), "512");
  const Observed seen = hooks_.Seen();
  // 512 entries in 32 steps is one step per 16 entries.
  EXPECT_EQ(seen.progressSteps, 32);
  // A full notebook ends without the incomplete-read warning.
  EXPECT_EQ(seen.warnings, 0);
  EXPECT_EQ(seen.notebookCounts, (std::vector<device::NotebookCounts>{{512, 512, 0, 0}}));
}

TEST_F(TaskTest, StopDuringADownloadKeepsTheRowsWithoutWarning) {
  paced_ = false;
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(512);
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdReadNotebook, Port()), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Polls the table until ten rows are in or ten seconds pass, so Stop lands in the middle of the
  // download.
  while (hooks_.Rows().size() < 10 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  const auto rows = hooks_.Rows().size();
  EXPECT_GE(rows, 10u);
  EXPECT_LT(rows, 512u);
  // The counts are handed over after TaskEnded, so the test waits until the task is gone before
  // reading them.
  ASSERT_TRUE(WaitForNoTask());
  EXPECT_EQ(hooks_.Seen().warnings, 0);
  // A stopped download says what it read too.
  const auto counts = hooks_.Seen().notebookCounts;
  ASSERT_EQ(counts.size(), 1u);
  // Only the first two counts are given, each equal to the rows kept; the rest take the type's
  // defaults.
  EXPECT_EQ(counts[0], (device::NotebookCounts{static_cast<int>(rows), static_cast<int>(rows)}));
}

TEST_F(TaskTest, EmptyNotebookWarnsAndAddsNothing) {
  sim::MeterOptions options;
  options.state.notebook.clear();
  StartMeter(options);
  RunToEnd(cmdReadNotebook);
  EXPECT_TRUE(hooks_.Rows().empty());
  EXPECT_EQ(hooks_.Seen().warnings, 1);
  EXPECT_EQ(hooks_.Seen().notebookCounts, (std::vector<device::NotebookCounts>{{0, 0, 0, 0}}));
  // The idle meter's readiness bytes where a record would be are no broken record.
  EXPECT_EQ(hooks_.Seen().cutShort, 0);
  // With no entries there is nothing to acknowledge.
  EXPECT_EQ(meter_->AcksReceived(), 0);
}

TEST_F(TaskTest, ClearWithASilentMeterEndsAfterOneHandshakeWithoutStatus) {
  sim::MeterOptions options;
  options.faults.no_syn = true;
  StartMeter(options);
  const auto start = std::chrono::steady_clock::now();
  RunToEnd(cmdClearNotebook);
  // 3.5 s leaves room for one handshake, which the polling tests put at 2.7 s at most, but not for
  // two.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3500ms);
  EXPECT_TRUE(hooks_.Seen().statuses.empty());
  EXPECT_TRUE(CommandCodes().empty());
}

TEST_F(TaskTest, ClearConfirmedOnTheSecondAttempt) {
  sim::MeterOptions options;
  // Only the first clear goes unacknowledged: the status shows "no ack." then a blank once the
  // repeat is confirmed, and the meter's notebook ends empty.
  options.faults.clear_without_ack = 1;
  StartMeter(options);
  RunToEnd(cmdClearNotebook);
  EXPECT_EQ(hooks_.Seen().statuses, (std::vector<std::string>{"no ack.", " "}));
  EXPECT_EQ(CommandCodes(), (std::vector<int>{cmdClearNotebook, cmdClearNotebook}));
  EXPECT_TRUE(meter_->State().notebook.empty());
}

}  // namespace
}  // namespace ionlog::test
