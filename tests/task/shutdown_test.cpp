/*
 * Checks StopAllTasksForShutdown, run on the UI loop while pending UI work is pumped, with a
 * polling task waiting between ticks, a polling task stuck on a silent meter and a download in
 * progress, and that no new task may start until it returns.
 */
#include "task_fixture.h"

namespace ionlog::test {
namespace {

using device::cmdPoll;
using device::cmdReadNotebook;
using device::cmdStop;

// Runs the shutdown on the UI loop with the given grace and 10 s as its last limit; pumping
// pending UI work lets the tasks' hand-overs to the window complete.
bool ShutDown(TestHooks& hooks, std::chrono::milliseconds grace) {
  bool ok = false;
  hooks.Ui().Run(
      [&] { ok = device::StopAllTasksForShutdown([&] { hooks.Ui().PumpPending(); }, grace, 10s); });
  return ok;
}

TEST_F(TaskTest, ShutdownTellsThePollingMeterToStop) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  EXPECT_TRUE(ShutDown(hooks_, 3s));
  EXPECT_EQ(device::LiveTaskCount(), 0);
  // The suspended task is stopped with the usual two stop frames, and its one row is kept.
  EXPECT_EQ(CommandCodes(),
            (std::vector<int>{device::cmdReadDeviceInfo, cmdPoll, cmdStop, cmdStop}));
  EXPECT_EQ(hooks_.Seen().ended, 1);
  EXPECT_EQ(hooks_.Rows().size(), 1u);
}

TEST_F(TaskTest, ShutdownWithASilentMeterIsPrompt) {
  sim::MeterOptions options;
  options.faults.no_syn = true;
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Tick();
  std::this_thread::sleep_for(300ms);  // retrying handshakes that cannot succeed
  const auto start = std::chrono::steady_clock::now();
  // With a 300 ms grace and a meter that never answers, shutdown must take under 2 s, less than
  // one 2.7 s handshake, and the task still counts as ended.
  EXPECT_TRUE(ShutDown(hooks_, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(hooks_.Seen().ended, 1);
}

TEST_F(TaskTest, ShutdownEndsADownloadWithoutWarningAndRefusesNewTasks) {
  sim::MeterOptions options;
  options.state.notebook = sim::GeneratedNotebook(512);
  StartMeter(options);
  ASSERT_NE(hooks_.Start(cmdReadNotebook, Port()), nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (hooks_.Rows().size() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  bool refused = false;
  hooks_.Ui().Run([&] {
    EXPECT_TRUE(device::StopAllTasksForShutdown([&] {
      hooks_.Ui().PumpPending();
      if (!refused) {
        refused = true;
        // A task created while the shutdown runs is refused: Create returns null.
        EXPECT_EQ(device::TIonRSThread::Create(false, cmdStop, Port(), 9600, hooks_), nullptr);
      }
    }));
  });
  // The download ends without a warning, and the refused task never reported a start.
  EXPECT_EQ(hooks_.Seen().warnings, 0);
  EXPECT_EQ(hooks_.Seen().starting, 1);
  const auto rows = hooks_.Rows().size();
  EXPECT_GE(rows, 5u);
  EXPECT_LT(rows, 512u);
  // Once the shutdown is over, tasks may start again.
  ASSERT_NE(hooks_.Start(cmdPoll, Port(), true), nullptr);
  hooks_.Stop();
  // Two ends: the download and this poll.
  EXPECT_TRUE(hooks_.WaitForEnded(2, 10s));
}

}  // namespace
}  // namespace ionlog::test
