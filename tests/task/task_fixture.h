#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "sim/simulated_meter.h"
#include "test_hooks.h"
#include "tests/support/temp_dir.h"

namespace ionlog::test {

using namespace std::chrono_literals;

// A real task, a simulated meter on a pseudo-terminal and a real table file.
class TaskTest : public testing::Test {
 protected:
  // The meter is made by each test, as the cases need different meters.
  void StartMeter(sim::MeterOptions options = {}) {
    options.syn_interval = 250ms;
    // As the real meter: no answer without the handshake, bytes at the line's pace.
    options.require_handshake = true;
    options.pace_bytes = paced_;
    meter_ = std::make_unique<sim::SimulatedMeter>(std::move(options));
  }

  void TearDown() override {
    // A task deletes itself just after its last hand-over; give it that moment.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (device::LiveTaskCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Never leave a task behind for the next case: it would hold the port slot.
    if (device::LiveTaskCount() > 0) {
      ADD_FAILURE() << "a task outlived its test";
      hooks_.Ui().Run(
          [&] { device::StopAllTasksForShutdown([&] { hooks_.Ui().PumpPending(); }, 1s); });
    }
    EXPECT_EQ(device::LiveTaskCount(), 0);
    EXPECT_FALSE(device::SerialPortOpen());
  }

  const std::string& Port() const { return meter_->SlavePath(); }

  std::vector<int> CommandCodes() const {
    std::vector<int> codes;
    for (const auto& c : meter_->ReceivedCommands()) codes.push_back(c.code);
    return codes;
  }

  // Waits until no task is left (a task reports its failure after TaskEnded).
  static bool WaitForNoTask(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (device::LiveTaskCount() > 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Starts a task and waits for its end, the hand-overs after TaskEnded (a download's counts
  // and warning) included.
  void RunToEnd(int command, std::chrono::milliseconds timeout = 20s) {
    const int before = hooks_.Seen().ended;
    ASSERT_NE(hooks_.Start(command, Port()), nullptr);
    ASSERT_TRUE(hooks_.WaitForEnded(before + 1, timeout));
    ASSERT_TRUE(WaitForNoTask(timeout));
  }

  static std::string Field(const std::vector<std::string>& row, int position) {
    return row.at(static_cast<std::size_t>(position));
  }

  // Long downloads go at full speed, or they would take many seconds.
  bool paced_ = true;
  TempDir dir_;
  TestHooks hooks_{dir_.Path() / "DATA 1.DBF"};
  std::unique_ptr<sim::SimulatedMeter> meter_;
};

// Field positions of the measurement table.
enum FieldPos { kN, kNdev, kMode, kChan, kUnit, kIon, kValue, kT, kTime, kDate, kNote, kNnote };

}  // namespace ionlog::test
