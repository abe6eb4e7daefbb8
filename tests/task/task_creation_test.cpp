/*
 * Checks how task creation fails on a port that cannot be opened, a port another task holds and a
 * port whose line settings are refused, and that a stop task repeats its frame until stopped.
 */
#include <cerrno>

#include "task_fixture.h"

namespace ionlog::test {
namespace {

using device::cmdPoll;
using device::cmdStop;

// A port that opens but refuses its line settings.
class UnconfigurableLink : public device::ByteLink {
 public:
  // Configure answers EIO, which the test expects to end as a "BaudRate Error" status; the other
  // members do nothing.
  int Configure(int) override { return EIO; }
  void Purge() override {}
  void SendBlock(std::span<const std::uint8_t>) override {}
  void SendByte(std::uint8_t) override {}
  std::uint8_t ReceiveByte(int) override { return 0; }
  std::size_t ReceiveBlock(std::span<std::uint8_t>, int) override { return 0; }
};

TEST_F(TaskTest, PortThatCannotBeOpenedAsksToQuit) {
  // An unopenable port gives "Error 10.12" and a quit request; the start is reported but no end.
  EXPECT_EQ(hooks_.Start(cmdPoll, "/dev/ionlog-no-such-port", true), nullptr);
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.messages, std::vector<std::string>{"Error 10.12"});
  EXPECT_TRUE(seen.quitRequested);
  EXPECT_EQ(seen.starting, 1);
  EXPECT_EQ(seen.ended, 0);
}

TEST_F(TaskTest, PortHeldByAnotherTaskIsNotDisturbed) {
  StartMeter();
  device::TIonRSThread* poll = hooks_.Start(cmdPoll, Port(), true);
  ASSERT_NE(poll, nullptr);
  // A second task on the held port is refused with the same message, and the port stays open.
  EXPECT_EQ(hooks_.Start(cmdStop, Port()), nullptr);
  EXPECT_EQ(hooks_.Seen().messages, std::vector<std::string>{"Error 10.12"});
  EXPECT_TRUE(device::SerialPortOpen());
  // The polling task still works on its port.
  hooks_.Ui().Run([&] { device::SetCurrentTask(poll); });
  hooks_.Tick();
  ASSERT_TRUE(hooks_.WaitUntilSuspended(10s));
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  EXPECT_EQ(hooks_.Rows().size(), 1u);
}

TEST_F(TaskTest, PortThatCannotBeConfiguredUnlocksTheWindow) {
  device::SetPortOpener([](const std::string&) { return std::make_unique<UnconfigurableLink>(); });
  // Creation returns null, yet the end is reported once, unlocking the window, and no quit is
  // asked.
  EXPECT_EQ(hooks_.Start(cmdPoll, "COM7", true), nullptr);
  device::SetPortOpener({});
  const Observed seen = hooks_.Seen();
  EXPECT_EQ(seen.statuses, std::vector<std::string>{"BaudRate Error"});
  EXPECT_EQ(seen.messages, std::vector<std::string>{"Не могу открыть COM7"});
  EXPECT_FALSE(seen.quitRequested);
  EXPECT_EQ(seen.ended, 1);
}

TEST_F(TaskTest, StopTaskRepeatsTheStopFrameUntilStopped) {
  StartMeter();
  ASSERT_NE(hooks_.Start(cmdStop, Port()), nullptr);
  // Waits for at least two stop frames before stopping the task.
  ASSERT_TRUE(meter_->WaitForCommands(2, 10s));
  hooks_.Stop();
  ASSERT_TRUE(hooks_.WaitForEnded(1, 10s));
  // Every frame sent is the stop frame.
  for (const int code : CommandCodes()) EXPECT_EQ(code, cmdStop);
}

}  // namespace
}  // namespace ionlog::test
