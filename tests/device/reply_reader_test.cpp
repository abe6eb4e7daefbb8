/*
 * Drives ReceiveReply, the acceptance checks, notebook record reading, ConfigurePort and the
 * acknowledgements through a fake link on a simulated clock. ReceiveReply waits for a 0x40 start
 * byte in 20 ms reads, then reads a body whose length the current command selects. The returned
 * count excludes the start byte, so a 31-byte result gives 30 and a 65-byte device information
 * reply gives 64. The Accept functions then demand that exact count plus valid framing and
 * checksum. ConfigurePort sets a process-wide byte time that NotebookRecordTimeoutMs reads, so
 * tests that change the speed put 9600 back.
 */
#include "device/protocol/reply_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "device/protocol/command_codes.h"
#include "device/protocol/port_setup.h"
#include "tests/support/fake_link_context.h"
#include "tests/support/sealed_reply.h"

namespace ionlog::device {
namespace {

using test::FakeLinkContext;

// Byte 0 is left to the seal helper; the other bytes are arbitrary but fixed, so two calls compare
// equal.
ResultReply SampleResult() {
  ResultReply r{};
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7);
  return test::SealResultReply(r);
}

DeviceInfoReply SampleDeviceInfo() {
  DeviceInfoReply r{};
  for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 3 + 1);
  return test::SealDeviceInfoReply(r);
}

template <std::size_t N>
std::vector<std::uint8_t> Bytes(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// Noise before 0x40, a SYN included, is skipped; the reply at 100 ms falls inside the start-byte
// wait.
TEST(ReceiveReply, PollReplyAfterNoise) {
  FakeLinkContext ctx(cmdPoll);
  ctx.link.ScheduleAt(30, {0x16, 0x00, 0x55});
  ctx.link.ScheduleAt(100, Bytes(SampleResult()));
  ReplyBuffers buffers;
  EXPECT_EQ(ReceiveReply(ctx, buffers), 30u);
  EXPECT_EQ(buffers.result, SampleResult());
  EXPECT_TRUE(AcceptResultReply(buffers.result, 30));
}

TEST(ReceiveReply, DeviceInfoForEveryDialogCommand) {
  for (int command : {cmdReadDeviceInfo, cmdSetMode, cmdSetUnit, cmdSetChannel}) {
    FakeLinkContext ctx(command);
    ctx.link.ScheduleAt(10, Bytes(SampleDeviceInfo()));
    ReplyBuffers buffers;
    EXPECT_EQ(ReceiveReply(ctx, buffers), 64u) << command;
    EXPECT_TRUE(AcceptDeviceInfoReply(buffers.device_info, 64)) << command;
  }
}

// These commands expect no body: the start byte is consumed, but the 30 body bytes stay queued.
TEST(ReceiveReply, NoBodyForOtherCommands) {
  for (int command : {cmdStop, cmdClearNotebook, cmdReadNotebook}) {
    FakeLinkContext ctx(command);
    ctx.link.ScheduleAt(10, Bytes(SampleResult()));
    ReplyBuffers buffers;
    EXPECT_EQ(ReceiveReply(ctx, buffers), 0u) << command;
    EXPECT_EQ(ctx.link.Pending(), 30u) << command;
  }
}

// With the start byte dropped there is nothing to find in 29 reads of 20 ms, and no body is read.
TEST(ReceiveReply, MissingStartByteGivesUpAfterTwentyNineReads) {
  FakeLinkContext ctx(cmdPoll);
  ResultReply reply = SampleResult();
  ctx.link.ScheduleAt(10, std::vector<std::uint8_t>(reply.begin() + 1, reply.end()));
  ReplyBuffers buffers;
  EXPECT_EQ(ReceiveReply(ctx, buffers), 0u);
  EXPECT_EQ(ctx.link.ByteReadTimeouts(), std::vector<int>(29, 20));
}

// The request at 100 ms is noticed after five 20 ms reads, well before the reply at 300 ms.
TEST(ReceiveReply, TerminationWhileWaitingForStart) {
  FakeLinkContext ctx(cmdPoll);
  ctx.RequestTerminationAt(100);
  ctx.link.ScheduleAt(300, Bytes(SampleResult()));
  ReplyBuffers buffers;
  EXPECT_EQ(ReceiveReply(ctx, buffers), 0u);
  EXPECT_EQ(ctx.link.ByteReadTimeouts().size(), 5u);
}

// The first chunk holds the start byte and 15 body bytes, so 15 is returned.
TEST(ReceiveReply, BodyBudgetIsNotRestartedByPartialArrival) {
  FakeLinkContext ctx(cmdPoll);
  ResultReply reply = SampleResult();
  ctx.link.ScheduleAt(0, std::vector<std::uint8_t>(reply.begin(), reply.begin() + 16));
  // The rest comes 260 ms after the start byte: within 250 ms of the first half, but too late.
  ctx.link.ScheduleAt(260, std::vector<std::uint8_t>(reply.begin() + 16, reply.end()));
  ReplyBuffers buffers;
  EXPECT_EQ(ReceiveReply(ctx, buffers), 15u);
  EXPECT_FALSE(AcceptResultReply(buffers.result, 15));
}

// The late byte is not read, so the next read starts with it.
TEST(ReceiveReply, TwentyNineByteBodyIsRejectedAndTheLateByteStaysQueued) {
  FakeLinkContext ctx(cmdPoll);
  ResultReply reply = SampleResult();
  ctx.link.ScheduleAt(0, std::vector<std::uint8_t>(reply.begin(), reply.end() - 1));
  ctx.link.ScheduleAt(400, {reply.back()});
  ReplyBuffers buffers;
  EXPECT_EQ(ReceiveReply(ctx, buffers), 29u);
  EXPECT_FALSE(AcceptResultReply(buffers.result, 29));
  EXPECT_EQ(ctx.link.Pending(), 1u);
}

// Acceptance of a complete result reply after one change.
struct ResultCase {
  const char* name;
  void (*change)(ResultReply&);
  bool accepted;
};

class ResultAcceptanceTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultAcceptanceTest, Outcome) {
  ResultReply reply = SampleResult();
  GetParam().change(reply);
  EXPECT_EQ(AcceptResultReply(reply, 30), GetParam().accepted) << GetParam().name;
}

// Swapping bytes 28 and 29 fails, so the checksum byte order counts. Changes to bytes 10 and 26
// are caught, while bytes 27 and 30 are not examined.
INSTANTIATE_TEST_SUITE_P(
    Changes, ResultAcceptanceTest,
    ::testing::Values(ResultCase{"intact", [](ResultReply&) {}, true},
                      ResultCase{"checksum low byte first",
                                 [](ResultReply& r) { std::swap(r[28], r[29]); }, false},
                      ResultCase{"no 0x40", [](ResultReply& r) { r[0] = 0x41; }, false},
                      ResultCase{"data byte", [](ResultReply& r) { r[10] ^= 1; }, false},
                      ResultCase{"byte 26", [](ResultReply& r) { r[26] ^= 1; }, false},
                      ResultCase{"unexamined bytes", [](ResultReply& r) { r[27] ^= 1, r[30] ^= 1; },
                                 true}));

TEST(ReplyAcceptance, CountMustBeTheWholeBody) {
  EXPECT_FALSE(AcceptResultReply(SampleResult(), 29));
  EXPECT_FALSE(AcceptResultReply(SampleResult(), 31));
  DeviceInfoReply info = SampleDeviceInfo();
  EXPECT_TRUE(AcceptDeviceInfoReply(info, 64));
  EXPECT_FALSE(AcceptDeviceInfoReply(info, 63));
  // Bytes 61 and 64 are outside the device information checks, but bytes 62 and 63 must not be
  // swapped.
  info[61] ^= 1, info[64] ^= 1;
  EXPECT_TRUE(AcceptDeviceInfoReply(info, 64));
  std::swap(info[62], info[63]);
  EXPECT_FALSE(AcceptDeviceInfoReply(info, 64));
}

TEST(NotebookRecord, TimeLimitRoundsHalfToEven) {
  // 31 x 8000 / speed: 25.83 -> 26, 2.5 -> 2, 15.5 -> 16, 0.5 -> 0.
  const std::pair<int, int> cases[] = {{9600, 426}, {99200, 402}, {16000, 416}, {496000, 400}};
  for (auto [speed, limit] : cases) {
    FakeLinkContext ctx(cmdReadNotebook);
    ASSERT_TRUE(ConfigurePort(ctx, speed));
    EXPECT_EQ(NotebookRecordTimeoutMs(), limit) << speed;
  }
  // Restoring 9600 keeps the process-wide byte time that other tests expect.
  FakeLinkContext ctx(cmdReadNotebook);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
}

TEST(NotebookRecord, ReadWithinItsLimitAndChecked) {
  ResultReply record{};
  for (std::size_t i = 1; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i + 40);
  record = test::SealNotebookRecord(record);

  FakeLinkContext ctx(cmdReadNotebook);
  ASSERT_TRUE(ConfigurePort(ctx, 9600));
  // At 9600 the limit is 426 ms, so a record arriving exactly then is still read.
  ctx.link.ScheduleAt(426, Bytes(record));
  ResultReply got{};
  EXPECT_EQ(ReceiveNotebookRecord(ctx, got), 31u);
  EXPECT_TRUE(AcceptNotebookRecord(got, 31));
  EXPECT_TRUE(NotebookInnerChecksumOk(got));

  // A damaged entry still passes the outer checks once resealed.
  got[10] ^= 0xFF;
  // Resealing repairs only the outer checksum, so the inner one still exposes the changed byte.
  got = test::SealResultReply(got);
  EXPECT_TRUE(AcceptNotebookRecord(got, 31));
  EXPECT_FALSE(NotebookInnerChecksumOk(got));

  // One millisecond past the limit is too late.
  ctx.link.ScheduleIn(427, Bytes(record));
  EXPECT_EQ(ReceiveNotebookRecord(ctx, got), 0u);
  EXPECT_FALSE(AcceptNotebookRecord(got, 0));
}

TEST(ConfigurePort, ErrorIsReportedAsBaudRateError) {
  FakeLinkContext ok(cmdPoll);
  EXPECT_TRUE(ConfigurePort(ok, 9600));
  EXPECT_EQ(ok.link.ConfiguredSpeeds(), std::vector<int>{9600});
  EXPECT_DOUBLE_EQ(MsPerByte(), 8000.0 / 9600);
  EXPECT_TRUE(ok.statuses.empty());

  FakeLinkContext failing(cmdPoll);
  failing.link.SetConfigureError(5);
  EXPECT_FALSE(ConfigurePort(failing, 9600));
  EXPECT_EQ(failing.statuses, std::vector<std::string>{"BaudRate Error"});

  FakeLinkContext zero(cmdPoll);
  // Speed 0 is refused with the same status, and the byte time from the last good configuration
  // stays in place.
  EXPECT_FALSE(ConfigurePort(zero, 0));
  EXPECT_EQ(zero.statuses, std::vector<std::string>{"BaudRate Error"});
  EXPECT_DOUBLE_EQ(MsPerByte(), 8000.0 / 9600);
}

struct ClearCase {
  std::int64_t ack_at_ms;  // < 0: none
  std::uint8_t byte;
  bool confirmed;
};

TEST(ReceiveClearAck, PauseThenOneByte) {
  // Acks that arrive from 1000 to 4000 ms are confirmed and 4001 is not, with a single 2000 ms
  // read each time. An early ack waits in the queue through the pause, and neither a 0x15 byte nor
  // silence confirms.
  const ClearCase cases[] = {{2500, 0x06, true},  {1000, 0x06, true},  {4000, 0x06, true},
                             {4001, 0x06, false}, {2500, 0x15, false}, {-1, 0, false}};
  for (const ClearCase& c : cases) {
    FakeLinkContext ctx(cmdClearNotebook);
    if (c.ack_at_ms >= 0) ctx.link.ScheduleAt(c.ack_at_ms, {c.byte});
    EXPECT_EQ(ReceiveClearAck(ctx), c.confirmed) << c.ack_at_ms;
    EXPECT_EQ(ctx.link.ByteReadTimeouts(), std::vector<int>{2000});
  }
}

TEST(SendAck, OneAckByte) {
  FakeLinkContext ctx(cmdReadNotebook);
  SendAck(ctx);
  // The ack is the single byte 0x06, sent without any frame around it.
  EXPECT_EQ(ctx.link.Sent(), std::vector<std::vector<std::uint8_t>>{{0x06}});
}

}  // namespace
}  // namespace ionlog::device
