// End-to-end exchanges: SerialPort and the protocol operations against the simulated meter on a
// pseudo-terminal, in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "device/protocol/command_codes.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/handshake.h"
#include "device/protocol/port_setup.h"
#include "device/protocol/reply_reader.h"
#include "device/serial/serial_port.h"
#include "sim/simulated_meter.h"

namespace ionlog::device {
namespace {

using namespace std::chrono_literals;

// The device task's side of a link: a real port, the real clock, no termination.
class PortContext : public LinkContext {
 public:
  // The port is opened from the name given here. The command can change between exchanges because
  // the handshake and the reply reader consult Command() to decide what to do.
  PortContext(const std::string& port_name, int command) : port_(port_name), command_(command) {}

  ByteLink& Link() override { return port_; }
  Clock& Time() override { return clock_; }
  int Command() const override { return command_; }
  // Never requesting termination lets every wait run to its own timeout.
  bool TerminationRequested() const override { return false; }
  // Keeps only the most recent status text.
  void ReportStatus(const std::string& text) override { status_ = text; }

  void SetCommand(int command) { command_ = command; }

 private:
  SerialPort port_;
  SteadyClock clock_;
  int command_;
  std::string status_;
};

// A SYN every 250 ms keeps handshakes short. require_handshake makes the meter drop frames that no
// handshake preceded, which one test relies on.
sim::MeterOptions FastMeter() {
  sim::MeterOptions options;
  options.syn_interval = 250ms;
  options.require_handshake = true;
  options.pace_bytes = true;
  return options;
}

// Handshake, frame, reply: one pass of a device task's command loop.
std::size_t Exchange(PortContext& ctx, int command, std::uint8_t parameter, ReplyBuffers& replies) {
  ctx.SetCommand(command);
  CommandFrame frame{};
  BuildFrame(frame, command, parameter);
  // Without sync no frame is sent and the exchange reports zero bytes.
  if (!WaitForSync(ctx)) return 0;
  SendFrame(ctx, frame);
  return ReceiveReply(ctx, replies);
}

TEST(MeterExchange, PollsAndRejectsADamagedReply) {
  sim::SimulatedMeter meter(FastMeter());
  PortContext ctx(meter.SlavePath(), cmdPoll);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
  ReplyBuffers replies;

  std::size_t received = Exchange(ctx, cmdPoll, 0, replies);
  EXPECT_TRUE(AcceptResultReply(replies.result, received));

  sim::Faults faults;
  // A bad outer checksum still yields a full-length body, so only the acceptance check catches it.
  faults.bad_outer_checksum = 1;
  meter.SetFaults(faults);
  received = Exchange(ctx, cmdPoll, 0, replies);
  EXPECT_EQ(received, kResultBodyLength);
  EXPECT_FALSE(AcceptResultReply(replies.result, received));
  EXPECT_EQ(meter.ReceivedCommands().size(), 2u);
}

TEST(MeterExchange, AFrameSentWithoutTheHandshakeGetsNoReply) {
  sim::SimulatedMeter meter(FastMeter());
  PortContext ctx(meter.SlavePath(), cmdPoll);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
  ReplyBuffers replies;
  ASSERT_EQ(Exchange(ctx, cmdPoll, 0, replies), kResultBodyLength);
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll);
  // This frame is sent straight after the previous reply with no handshake, so the meter ignores
  // it.
  SendFrame(ctx, frame);
  EXPECT_EQ(ReceiveReply(ctx, replies), 0u);
  EXPECT_EQ(meter.ReceivedCommands().size(), 1u);
}

TEST(MeterExchange, ALineWhoseMeterIsGoneReportsItselfLost) {
  auto meter = std::make_unique<sim::SimulatedMeter>(FastMeter());
  PortContext ctx(meter->SlavePath(), cmdPoll);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
  ASSERT_TRUE(WaitForSync(ctx));
  EXPECT_FALSE(ctx.Link().Lost());
  // Destroying the meter closes the far side of the pseudo-terminal.
  meter.reset();
  const auto start = std::chrono::steady_clock::now();
  // The lost link ends the handshake after its first 900 ms wait rather than all three, which is
  // what the 1500 ms bound checks.
  EXPECT_FALSE(WaitForSync(ctx));
  EXPECT_TRUE(ctx.Link().Lost());
  // One wait for a SYN, not all three attempts.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(MeterExchange, DeviceInformationFollowsASettingsCommand) {
  sim::SimulatedMeter meter(FastMeter());
  PortContext ctx(meter.SlavePath(), cmdReadDeviceInfo);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
  ReplyBuffers replies;

  std::size_t received = Exchange(ctx, cmdReadDeviceInfo, 0, replies);
  ASSERT_TRUE(AcceptDeviceInfoReply(replies.device_info, received));
  // Byte 5 of the device information reply is the current channel, and a settings command answers
  // with the updated reply.
  EXPECT_EQ(replies.device_info[5], meter.State().channel);

  received = Exchange(ctx, cmdSetChannel, 3, replies);
  ASSERT_TRUE(AcceptDeviceInfoReply(replies.device_info, received));
  EXPECT_EQ(replies.device_info[5], 3);
  EXPECT_EQ(meter.State().channel, 3);
}

TEST(MeterExchange, DownloadsTheNotebookRecordByRecord) {
  sim::MeterOptions options = FastMeter();
  options.state.notebook = sim::GeneratedNotebook(3);
  sim::SimulatedMeter meter(options);
  sim::Faults faults;
  faults.bad_inner_entries = {2};
  meter.SetFaults(faults);
  PortContext ctx(meter.SlavePath(), cmdReadNotebook);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));

  CommandFrame frame{};
  BuildFrame(frame, cmdReadNotebook, BaudCode(9600));
  ASSERT_TRUE(WaitForSync(ctx));
  SendFrame(ctx, frame);
  // After the read command the port pauses and is configured again at the same speed before
  // records arrive; the frame parameter carries the speed code for the transfer.
  ctx.Time().SleepMs(100);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));

  int intact = 0;
  ResultReply record{};
  // Each record that passes the outer checks is acknowledged, the damaged entry included, so three
  // acks go out for three records while only two pass the inner checksum. The loop ends on the
  // first rejected read.
  for (;;) {
    std::size_t received = ReceiveNotebookRecord(ctx, record);
    if (!AcceptNotebookRecord(record, received)) break;
    if (NotebookInnerChecksumOk(record)) ++intact;
    SendAck(ctx);
  }
  EXPECT_EQ(intact, 2);
  EXPECT_EQ(meter.AcksReceived(), 3);
}

TEST(MeterExchange, ClearIsConfirmed) {
  sim::SimulatedMeter meter(FastMeter());
  ASSERT_FALSE(meter.State().notebook.empty());
  PortContext ctx(meter.SlavePath(), cmdClearNotebook);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));

  CommandFrame frame{};
  BuildFrame(frame, cmdClearNotebook);
  ASSERT_TRUE(WaitForSync(ctx));
  SendFrame(ctx, frame);
  // Success means the meter acknowledged the clear, and its notebook is then empty.
  EXPECT_TRUE(ReceiveClearAck(ctx));
  EXPECT_TRUE(meter.State().notebook.empty());
}

}  // namespace
}  // namespace ionlog::device
