/*
 * Runs the device-information command against the simulated meter and checks the mode dialog it
 * fills and shows, how many times it retries damaged replies, and how settings changes started
 * from the open dialog use the dialog task's port and reach the meter in the order they were
 * started.
 */
#include "task_fixture.h"

namespace ionlog::test {
namespace {

using device::cmdReadDeviceInfo;
using device::cmdSetChannel;
using device::cmdSetUnit;

TEST_F(TaskTest, ModeDialogIsFilledAndShownUntilClosed) {
  StartMeter();
  // The script runs inside ShowModeDialog; closing at once lets its pump loop return, so the task
  // can end.
  hooks_.SetDialogScript([this] { hooks_.CloseDialog(); });
  RunToEnd(cmdReadDeviceInfo);
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.dialogShown, 1);
  EXPECT_EQ(seen.serialCaption, "Заводской номер прибора  - 1207");
  ASSERT_EQ(seen.modes.size(), 5u);
  EXPECT_EQ(seen.modes[4], (std::pair<std::string, int>{" N  45     K\u207A", 45}));
  EXPECT_EQ(seen.modeText, seen.modes[0].first);
  EXPECT_EQ(seen.channelText, "1");
  EXPECT_EQ(seen.units, (std::vector<std::pair<std::string, int>>{{"pH", 1}, {"мВ", 2}}));
  EXPECT_EQ(seen.unitText, "pH");
}

TEST_F(TaskTest, DialogCommandsGiveUpAfterFourPasses) {
  sim::MeterOptions options;
  options.faults.bad_outer_checksum = sim::kAlways;
  StartMeter(options);
  RunToEnd(cmdReadDeviceInfo);
  // With every reply's checksum spoilt, the request is sent exactly four times and then dropped
  // without a message or a dialog.
  EXPECT_EQ(CommandCodes(), std::vector<int>(4, cmdReadDeviceInfo));
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.dialogShown, 0);
  EXPECT_TRUE(seen.messages.empty());
  EXPECT_TRUE(seen.modes.empty());
}

TEST_F(TaskTest, SettingsTasksBorrowThePortAndReachTheMeterInOrder) {
  StartMeter();
  hooks_.SetDialogParameter(cmdSetUnit, 2);
  hooks_.SetDialogParameter(cmdSetChannel, 3);
  // Two changes made at once: the second waits for the first one's exchange.
  hooks_.SetDialogScript([this] {
    EXPECT_NE(hooks_.Start(cmdSetUnit, "unused: the port is borrowed"), nullptr);
    EXPECT_NE(hooks_.Start(cmdSetChannel, "unused"), nullptr);
  });
  // The script starts both settings tasks from inside the dialog, while this task still holds the
  // port.
  ASSERT_NE(hooks_.Start(cmdReadDeviceInfo, Port()), nullptr);
  // The two settings tasks end while the dialog stays open; the third end is the
  // device-information task after CloseDialog.
  ASSERT_TRUE(hooks_.WaitForEnded(2, 15s));
  EXPECT_TRUE(device::SerialPortOpen());  // still held by the dialog's task
  hooks_.CloseDialog();
  ASSERT_TRUE(hooks_.WaitForEnded(3, 10s));

  const auto commands = meter_->ReceivedCommands();
  // The first command is the device-information request; the two changes follow with the
  // parameters set through SetDialogParameter.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1], (sim::ReceivedCommand{cmdSetUnit, 2}));
  EXPECT_EQ(commands[2], (sim::ReceivedCommand{cmdSetChannel, 3}));
  const Observed seen = hooks_.Seen();
  // Each change refreshes the dialog once, which is how unit code 2 shows as "мВ" and the channel
  // as "3".
  EXPECT_EQ(seen.dialogRefreshed, 2);
  EXPECT_EQ(seen.unitText, "мВ");
  EXPECT_EQ(seen.channelText, "3");
  EXPECT_EQ(seen.starting, 3);
}

TEST_F(TaskTest, SettingsChangesKeepTheirOrderWhenTheFirstIsRetried) {
  StartMeter();
  hooks_.SetDialogParameter(cmdSetUnit, 2);
  hooks_.SetDialogParameter(cmdSetChannel, 3);
  hooks_.SetDialogScript([this] {
    sim::Faults faults;
    faults.bad_outer_checksum = 1;  // the first change's reply is damaged: it is sent again
    meter_->SetFaults(faults);
    EXPECT_NE(hooks_.Start(cmdSetUnit, "unused"), nullptr);
    EXPECT_NE(hooks_.Start(cmdSetChannel, "unused"), nullptr);
  });
  ASSERT_NE(hooks_.Start(cmdReadDeviceInfo, Port()), nullptr);
  ASSERT_TRUE(hooks_.WaitForEnded(2, 15s));
  hooks_.CloseDialog();
  ASSERT_TRUE(hooks_.WaitForEnded(3, 10s));

  const auto commands = meter_->ReceivedCommands();
  // Four commands: the request, the unit change twice because its first reply failed, then the
  // channel change, which waited for the retry instead of overtaking it.
  ASSERT_EQ(commands.size(), 4u);
  EXPECT_EQ(commands[1], (sim::ReceivedCommand{cmdSetUnit, 2}));
  EXPECT_EQ(commands[2], (sim::ReceivedCommand{cmdSetUnit, 2}));
  EXPECT_EQ(commands[3], (sim::ReceivedCommand{cmdSetChannel, 3}));
  EXPECT_EQ(hooks_.Seen().channelText, "3");
}

TEST_F(TaskTest, SettingsTaskWithoutAnOpenPortEndsWithoutExchange) {
  StartMeter();
  // No dialog task holds a port here, so the settings task sends nothing, yet its start is still
  // reported once.
  RunToEnd(cmdSetChannel, 5s);
  EXPECT_TRUE(CommandCodes().empty());
  EXPECT_EQ(hooks_.Seen().starting, 1);
}

}  // namespace
}  // namespace ionlog::test
