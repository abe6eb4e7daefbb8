/*
 * Drives the polling task, which is created suspended and runs one cycle per Tick, against the
 * simulated meter, checking the commands the meter receives, the rows written and the serial
 * number reported. The cases cover stops at different moments, ticks that arrive mid-cycle, bad
 * replies, a silent meter and a different meter appearing under the same port name.
 */
#include "task_fixture.h"
#include "tests/support/scoped_env.h"

namespace ionlog::test {
namespace {

using device::cmdPoll;
using device::cmdReadDeviceInfo;
using device::cmdStop;

TEST_F(TaskTest, PollingRunEndsInTheTableAndStopsTheMeter) {
  StartMeter();
  // Created suspended: nothing is sent until the first Tick.
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  EXPECT_TRUE(hooks_.CurrentIsSuspended());
  for (int tick = 0; tick < 2; ++tick) {
    // Each tick runs one cycle; the test waits for the task to suspend again before the next tick.
    hooks_.Tick();
    ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  }
  // Stop terminates and resumes the task, so it leaves its wait and sends the stop frames.
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));

  // The meter's serial number is asked for once, before the first poll.
  EXPECT_EQ(CommandCodes(),
            (std::vector<int>{cmdReadDeviceInfo, cmdPoll, cmdPoll, cmdStop, cmdStop}));
  const auto rows = hooks_.Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    // N counts up from 1 in poll order.
    EXPECT_EQ(Field(row, kN), std::to_string(i + 1));
    EXPECT_EQ(Field(row, kNdev), "3");
    EXPECT_EQ(Field(row, kUnit), "pH");
    EXPECT_EQ(Field(row, kIon), "H\u207A");
    EXPECT_EQ(Field(row, kNote), "");  // "  " is all blanks in a DBF field
    EXPECT_EQ(Field(row, kNnote), "");
    // The date comes from the fixed clock in TestHooks::AppendResult.
    EXPECT_EQ(Field(row, kDate), "06.05.24");
    // AppendResult is given "," as the decimal separator.
    EXPECT_NE(Field(row, kValue).find(','), std::string::npos);  // the locale's separator
  }
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.meterSerials, std::vector<std::string>{"1207"});
  EXPECT_EQ(seen.rowsAtMeterSerial, std::vector<int>{0});  // known before the first row
  EXPECT_EQ(seen.dialogShown, 0);
  EXPECT_EQ(seen.modes.size(), 0u);  // the dialog is not filled
  EXPECT_EQ(seen.starting, 1);
  // One false only: the progress bar is hidden once and never shown, unlike in a download.
  EXPECT_EQ(seen.progressShown, std::vector<bool>{false});
  // Once the task has ended, no task is current.
  EXPECT_EQ(device::CurrentTask(), nullptr);
}

TEST_F(TaskTest, StopBeforeTheFirstTickSendsOnlyTheStopFrames) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  // Stopped before any tick: no device request and no poll, only the two stop frames.
  EXPECT_EQ(CommandCodes(), (std::vector<int>{cmdStop, cmdStop}));
  EXPECT_TRUE(hooks_.Rows().empty());
}

TEST_F(TaskTest, StopDuringACycleEndsWithoutSuspending) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  std::this_thread::sleep_for(100ms);  // inside the handshake
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  const auto codes = CommandCodes();
  ASSERT_GE(codes.size(), 2u);
  // Whatever the interrupted cycle sent, the last two commands are the stop frames, and at most
  // one row was added.
  EXPECT_EQ(std::vector<int>(codes.end() - 2, codes.end()), (std::vector<int>{cmdStop, cmdStop}));
  EXPECT_LE(hooks_.Rows().size(), 1u);
}

TEST_F(TaskTest, TickWhileACycleRunsIsNotQueued) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  hooks_.Tick();  // the cycle is running: ignored
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  std::this_thread::sleep_for(700ms);  // a queued tick would have run a second poll by now
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  // One poll only: the second tick was dropped.
  EXPECT_EQ(CommandCodes(), (std::vector<int>{cmdReadDeviceInfo, cmdPoll, cmdStop, cmdStop}));
}

TEST_F(TaskTest, AMeterThatDoesNotGiveItsSerialIsPolledAsBefore) {
  sim::MeterOptions options;
  options.faults.bad_outer_checksum = 1;  // the device-information reply is spoilt
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  EXPECT_EQ(hooks_.Rows().size(), 1u);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  // Asked once only, not again at the next tick.
  EXPECT_EQ(CommandCodes(),
            (std::vector<int>{cmdReadDeviceInfo, cmdPoll, cmdPoll, cmdStop, cmdStop}));
  // The failed request is reported as an empty serial.
  EXPECT_EQ(hooks_.Seen().meterSerials, std::vector<std::string>{""});
  EXPECT_EQ(hooks_.Rows().size(), 2u);
}

TEST_F(TaskTest, TheSerialNumberIsAskedAgainWhenTheMeterComesBackUnderItsName) {
  const ScopedEnv runtime("XDG_RUNTIME_DIR", dir_.Path().string());  // our own port names
  StartMeter();
  const std::string name = meter_->Publish();
  ASSERT_NE(hooks_.Start(cmdPoll, name, true), nullptr);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  // With the meter gone, the second tick's cycle fails and adds no row.
  meter_.reset();  // unplugged
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));

  sim::MeterOptions other;
  other.state.serial = 4321;  // another meter on that adapter
  StartMeter(other);
  // The new meter takes the same name, so the next tick reconnects and asks for the serial again.
  meter_->Publish(name);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));

  // These are the second meter's commands alone, as meter_ now points at it.
  EXPECT_EQ(CommandCodes(), (std::vector<int>{cmdReadDeviceInfo, cmdPoll, cmdStop, cmdStop}));
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.meterSerials, (std::vector<std::string>{"1207", "4321"}));
  // The second serial is reported when the first meter's single row is already in the table.
  EXPECT_EQ(seen.rowsAtMeterSerial, (std::vector<int>{0, 1}));
  EXPECT_EQ(hooks_.Rows().size(), 2u);
}

TEST_F(TaskTest, BadReplyAddsNoRowAndWaitsForTheNextTick) {
  sim::MeterOptions options;
  options.faults.bad_outer_checksum = 2;  // the serial number's reply and the first poll's
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  // The first poll's reply fails its checksum, so no row is added; the task still suspends and the
  // next tick succeeds.
  EXPECT_TRUE(hooks_.Rows().empty());
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  EXPECT_EQ(hooks_.Rows().size(), 1u);
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
}

TEST_F(TaskTest, SilentMeterKeepsTheStopTimeBounded) {
  sim::MeterOptions options;
  options.faults.no_syn = true;
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(hooks_.CurrentIsSuspended());  // retries at once, without ticks
  const auto stopped = std::chrono::steady_clock::now();
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 15s));
  const auto took = std::chrono::steady_clock::now() - stopped;
  // The running handshake (at most 2.7 s) and two failed stop attempts (2.7 s + 100 ms each).
  EXPECT_LT(took, 8800ms);
  // Over 5.4 s: the two failed stop attempts alone take that long.
  EXPECT_GT(took, 5400ms);
  // The meter never answers the handshake, so no command frame reaches it.
  EXPECT_TRUE(CommandCodes().empty());
}

}  // namespace
}  // namespace ionlog::test
