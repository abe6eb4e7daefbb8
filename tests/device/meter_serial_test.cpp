#include "device/task/meter_serial.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/protocol/command_codes.h"
#include "tests/support/fake_link_context.h"
#include "tests/support/sealed_reply.h"

namespace ionlog::device {
namespace {

using test::FakeLinkContext;

// The cmdReadDeviceInfo frame as the meter knows it.
const std::vector<std::uint8_t> kDeviceInfoFrame{0x21, 0x0C, 0x02, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                 0x00, 0x1B, 0xA0, 0x4F, 0x7C};

std::vector<std::uint8_t> DeviceInfo(std::uint8_t low, std::uint8_t high) {
  DeviceInfoReply r{};
  r[3] = low;
  r[4] = high;
  r[5] = 1;
  r[8] = 1;
  r[9] = 1;
  r = test::SealDeviceInfoReply(r);
  return {r.begin(), r.end()};
}

// Asked by a polling task after its handshake: one frame, the 65-byte answer read as the mode
// dialog's task reads it, on the same clock.
TEST(AskMeterSerial, ReadsTheDeviceInformationReplyForAPollingTask) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.OnSend(
      [&](const std::vector<std::uint8_t>&) { ctx.link.ScheduleIn(40, DeviceInfo(0xB7, 0x04)); });
  ReplyBuffers replies;
  const std::int64_t start = ctx.clock.Now();
  EXPECT_EQ(AskMeterSerial(ctx, replies), "1207");
  EXPECT_EQ(ctx.link.Sent(), std::vector<std::vector<std::uint8_t>>{kDeviceInfoFrame});
  EXPECT_EQ(ctx.link.PurgeCount(), 1);  // before the frame, as every frame
  // The reply start on the second 20-ms read, the body at once.
  EXPECT_EQ(ctx.clock.Now() - start, 40);
  EXPECT_EQ(ctx.link.Pending(), 0u);
  EXPECT_TRUE(ctx.statuses.empty());
}

TEST(AskMeterSerial, AMeterThatDoesNotAnswerCostsTheReplyStartWaitOnly) {
  FakeLinkContext ctx(cmdPoll);
  ReplyBuffers replies;
  const std::int64_t start = ctx.clock.Now();
  EXPECT_EQ(AskMeterSerial(ctx, replies), std::nullopt);
  EXPECT_EQ(ctx.clock.Now() - start, 29 * 20);
  EXPECT_EQ(ctx.link.Sent().size(), 1u);
}

TEST(AskMeterSerial, ASpoiltReplyGivesNoSerial) {
  FakeLinkContext ctx(cmdPoll);
  std::vector<std::uint8_t> reply = DeviceInfo(0xB7, 0x04);
  reply[62] ^= 0xFF;  // the checksum
  ctx.link.OnSend([&](const std::vector<std::uint8_t>&) { ctx.link.ScheduleIn(20, reply); });
  ReplyBuffers replies;
  EXPECT_EQ(AskMeterSerial(ctx, replies), std::nullopt);
}

TEST(AskMeterSerial, StopEndsTheWaitForTheReply) {
  FakeLinkContext ctx(cmdPoll);
  ctx.RequestTerminationAt(100);
  ReplyBuffers replies;
  EXPECT_EQ(AskMeterSerial(ctx, replies), std::nullopt);
  EXPECT_LE(ctx.clock.Now(), 120);
}

}  // namespace
}  // namespace ionlog::device
