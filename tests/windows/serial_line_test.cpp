#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "device/protocol/command_codes.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/handshake.h"
#include "device/protocol/link_context.h"
#include "device/protocol/reply_frame.h"
#include "device/protocol/reply_reader.h"
#include "device/serial/clock.h"
#include "device/serial/serial_port.h"

// COM1 leads to a simulated meter that sends SYN every 600 ms while idle (see CMakeLists.txt).
namespace ionlog::device {
namespace {

constexpr int kSynIntervalMs = 600;
// How late a time limit may end on a busy machine under Wine (measured: up to 50 ms).
constexpr std::int64_t kLateMs = 150;

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

class Context : public LinkContext {
 public:
  Context(ByteLink& link, int command) : link_(link), command_(command) {}
  ByteLink& Link() override { return link_; }
  Clock& Time() override { return clock_; }
  int Command() const override { return command_; }
  bool TerminationRequested() const override { return false; }
  void ReportStatus(const std::string&) override {}

 private:
  ByteLink& link_;
  SteadyClock clock_;
  int command_;
};

class SerialLineTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(port_.Configure(9600), 0) << "error " << port_.LastError(); }

  // Returns right after a SYN has come, so that the line is silent for about kSynIntervalMs.
  void WaitForSyn() {
    port_.Purge();
    ASSERT_EQ(port_.ReceiveByte(3 * kSynIntervalMs), kSyn);
  }

  // Prints min / median / max of the measured durations for the closing note.
  static void Report(const char* what, std::vector<std::int64_t> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("[ timing ] %s: min %lld, median %lld, max %lld ms over %zu calls\n", what,
                static_cast<long long>(ms.front()), static_cast<long long>(ms[ms.size() / 2]),
                static_cast<long long>(ms.back()), ms.size());
  }

  SerialPort port_{"COM1"};
};

TEST_F(SerialLineTest, OneByteWithinItsLimit) {
  std::vector<std::int64_t> silent;
  for (int i = 0; i < 5; ++i) {
    WaitForSyn();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_.ReceiveByte(200), 0);
    silent.push_back(ElapsedMs(start));
    // The next SYN comes within its limit, as soon as it arrives.
    const auto wait = std::chrono::steady_clock::now();
    EXPECT_EQ(port_.ReceiveByte(2 * kSynIntervalMs), kSyn);
    EXPECT_LT(ElapsedMs(wait), kSynIntervalMs);
  }
  Report("receive one byte, limit 200 ms, silent line", silent);
  // Never early; late only by what a loaded machine adds.
  for (std::int64_t ms : silent) {
    EXPECT_GE(ms, 199);
    EXPECT_LT(ms, 200 + kLateMs);
  }
}

TEST_F(SerialLineTest, BlockBudgetIsOneTotalNotRestartedByArrivals) {
  std::vector<std::int64_t> silent;
  std::vector<std::int64_t> partial;
  for (int i = 0; i < 3; ++i) {
    WaitForSyn();
    std::array<std::uint8_t, 30> body{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port_.ReceiveBlock(body, 250), 0u);
    silent.push_back(ElapsedMs(start));

    // One SYN arrives about 350 ms into the 1000 ms budget; the call still ends at 1000 ms.
    std::array<std::uint8_t, 8> few{};
    start = std::chrono::steady_clock::now();
    const std::size_t got = port_.ReceiveBlock(few, 1000);
    partial.push_back(ElapsedMs(start));
    EXPECT_GE(got, 1u);
    EXPECT_LE(got, 2u);
    EXPECT_EQ(few[0], kSyn);
  }
  Report("receive 30 bytes, limit 250 ms, silent line", silent);
  Report("receive 8 bytes, limit 1000 ms, SYNs arriving", partial);
  for (std::int64_t ms : silent) {
    EXPECT_GE(ms, 249);
    EXPECT_LT(ms, 250 + kLateMs);
  }
  for (std::int64_t ms : partial) {
    EXPECT_GE(ms, 999);
    EXPECT_LT(ms, 1000 + kLateMs);  // a budget restarted by the SYN would end after 1500 ms
  }
}

TEST_F(SerialLineTest, PollExchangeAndPurgeOfAQueuedReply) {
  Context ctx(port_, cmdPoll);
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll);
  ReplyBuffers buffers;
  ASSERT_TRUE(WaitForSync(ctx));
  SendFrame(ctx, frame);
  const std::size_t got = ReceiveReply(ctx, buffers);
  EXPECT_TRUE(AcceptResultReply(buffers.result, got)) << got << " bytes";

  // A second reply left waiting in the line is gone after a purge.
  ASSERT_TRUE(WaitForSync(ctx));
  SendFrame(ctx, frame);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  port_.Purge();
  EXPECT_EQ(port_.ReceiveByte(100), 0);
}

TEST_F(SerialLineTest, BytesBeyondTheBlockStayQueued) {
  Context ctx(port_, cmdPoll);
  CommandFrame frame{};
  BuildFrame(frame, cmdPoll);
  ASSERT_TRUE(WaitForSync(ctx));
  SendFrame(ctx, frame);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the whole reply has come
  std::array<std::uint8_t, 10> head{};
  ASSERT_EQ(port_.ReceiveBlock(head, 100), 10u);
  EXPECT_EQ(head[0], kReplyStart);
  std::array<std::uint8_t, 64> rest{};
  EXPECT_EQ(port_.ReceiveBlock(rest, 100), 21u);  // 31 bytes in all, nothing lost
}

TEST(SerialLine, OpenFailuresAreCatchable) {
  for (const char* name : {"COM77", "", "..", "a/b", "C:\\x"}) {
    EXPECT_THROW(SerialPort port(name), SerialPortError) << name;
  }
}

}  // namespace
}  // namespace ionlog::device
