#include "device/protocol/handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "device/protocol/command_codes.h"
#include "tests/support/fake_link_context.h"

namespace ionlog::device {
namespace {

using test::FakeLinkContext;

// A first SYN at t=100, then the second arriving inside the nth counted 20 ms read.
struct SecondSyn {
  int read;
  bool accepted;
};

class SecondSynTest : public ::testing::TestWithParam<SecondSyn> {};

TEST_P(SecondSynTest, AcceptedFromTheEleventhRead) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleAt(100, {0x16});
  ctx.link.ScheduleAt(100 + 20 * (GetParam().read - 1) + 10, {0x16});
  EXPECT_EQ(WaitForSync(ctx), GetParam().accepted);
  EXPECT_EQ(ctx.link.PurgeCount(), 1);
  if (GetParam().accepted) {
    // The first SYN's 900 ms read, then exactly the counted reads up to the second SYN.
    EXPECT_EQ(ctx.link.ByteReadTimeouts().size(), 1u + GetParam().read);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, SecondSynTest,
                         ::testing::Values(SecondSyn{1, false}, SecondSyn{10, false},
                                           SecondSyn{11, true}, SecondSyn{89, true}));

TEST(WaitForSync, StaleBytesArePurgedFirst) {
  FakeLinkContext ctx(cmdPoll);
  ctx.clock.Advance(1000);
  // Kept, the stale SYN would pair with the fresh one on the 11th read.
  ctx.link.ScheduleAt(0, {0x16});
  ctx.link.ScheduleAt(1205, {0x16});
  EXPECT_FALSE(WaitForSync(ctx));
}

TEST(WaitForSync, BackToBackSynFailsAfterThreeAttempts) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleIdleSyn(0, 60000, 100);  // a SYN every 100 ms: always within ten reads
  EXPECT_FALSE(WaitForSync(ctx));
  std::vector<int> timeouts = ctx.link.ByteReadTimeouts();
  EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), 900), 3);
}

TEST(WaitForSync, SynThenSilenceEndsAfterEightyNineReads) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleAt(10, {0x16});
  EXPECT_FALSE(WaitForSync(ctx));
  std::vector<int> expected = {900};
  expected.insert(expected.end(), 89, 20);
  expected.insert(expected.end(), {900, 900});
  EXPECT_EQ(ctx.link.ByteReadTimeouts(), expected);
  EXPECT_EQ(ctx.clock.Now(), 10 + 89 * 20 + 900 + 900);
}

TEST(WaitForSync, OtherBytesCountAsReads) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleAt(10, {0x16});
  // Ten noise bytes, one per read, then a SYN on the 11th read.
  for (int i = 0; i < 10; ++i) ctx.link.ScheduleAt(15 + 20 * i, {0x55});
  ctx.link.ScheduleAt(215, {0x16});
  EXPECT_TRUE(WaitForSync(ctx));
}

TEST(WaitForSync, TerminationNoticedOnlyInsideCountedReads) {
  // No SYN at all: the three 900 ms waits run out although termination is requested.
  FakeLinkContext silent(cmdPoll);
  silent.RequestTermination();
  EXPECT_FALSE(WaitForSync(silent));
  EXPECT_EQ(silent.clock.Now(), 2700);

  // After a first SYN the request ends the handshake before the first counted read.
  FakeLinkContext ready(cmdPoll);
  ready.link.ScheduleIdleSyn(0, 10000, 300);
  ready.RequestTerminationAt(150);
  EXPECT_FALSE(WaitForSync(ready));
  EXPECT_EQ(ready.link.ByteReadTimeouts().size(), 1u);
}

TEST(WaitForSync, StopCommandIgnoresTermination) {
  FakeLinkContext ctx(cmdStop);
  ctx.RequestTermination();
  ctx.link.ScheduleIdleSyn(0, 10000, 300);
  EXPECT_TRUE(WaitForSync(ctx));
}

TEST(SendFrame, PurgesThenSendsTheWholeFrame) {
  FakeLinkContext ctx(cmdPoll);
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll);
  ctx.link.ScheduleAt(0, {0x40, 0x01});
  SendFrame(ctx, frame);
  EXPECT_EQ(ctx.link.PurgeCount(), 1);
  EXPECT_EQ(ctx.link.Pending(), 0u);
  ASSERT_EQ(ctx.link.Sent().size(), 1u);
  EXPECT_EQ(ctx.link.Sent()[0], std::vector<std::uint8_t>(frame.begin(), frame.end()));
}

TEST(SendStopFrames, TwiceEvenWhenTerminationIsRequested) {
  FakeLinkContext ctx(cmdStop);
  ctx.RequestTermination();
  ctx.link.ScheduleIdleSyn(0, 20000, 300);
  CommandFrame frame{};
  BuildFrame(frame, cmdStop);
  SendStopFrames(ctx, frame);
  EXPECT_EQ(ctx.link.Sent().size(), 2u);
}

TEST(SendStopFrames, SilentMeterGetsNoFrameAndTwoPauses) {
  FakeLinkContext ctx(cmdStop);
  CommandFrame frame{};
  BuildFrame(frame, cmdStop);
  SendStopFrames(ctx, frame);
  EXPECT_TRUE(ctx.link.Sent().empty());
  EXPECT_EQ(ctx.clock.Now(), 2 * (3 * 900 + 100));
}

}  // namespace
}  // namespace ionlog::device
