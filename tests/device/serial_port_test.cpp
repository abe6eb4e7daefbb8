/*
 * Tests SerialPort against a pseudo-terminal pair. The test side writes into and reads from the
 * master end, and the port under test opens the slave path. Each test builds a fresh PtyPair and
 * SerialPort, and most call Configure before any transfer. Timing checks measure with steady_clock
 * through ElapsedMs, and Settle gives written bytes time to arrive before the port reads them. The
 * cases cover line settings, exclusive opening, open failures, sending and receiving, read-ahead
 * buffering, purging and a hung-up line.
 */
#include "device/serial/serial_port.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/pty_pair.h"
#include "tests/support/temp_dir.h"

namespace ionlog::device {
namespace {

using test::PtyPair;
using Bytes = std::vector<std::uint8_t>;

// duration_cast truncates toward zero, so the lower bounds used with it sit a few milliseconds
// under the nominal timeout (95 for 100).
std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// Waits until the bytes written to the master have reached the slave's queue.
void Settle() {
  // This is a fixed delay, not a handshake: the tests rely on 30 ms being enough for the pty to
  // pass the bytes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// The settings are read back from the slave end, so they check what Configure actually applied to
// the line, not what it returned.
TEST(SerialPort, ConfiguresAPseudoTerminalWithoutModemLines) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  EXPECT_EQ(port.Configure(9600), 0);
  EXPECT_EQ(port.LastError(), 0);

  termios t = pty.SlaveSettings();
  EXPECT_EQ(::cfgetospeed(&t), B9600);
  // Masking size, parity, stop-bit and RTS/CTS bits together and comparing with CS8 checks in one
  // step: 8 data bits, no parity, one stop bit and no hardware flow control.
  EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
}

// A second Configure must not flush the input queue: 0x40, written before it, is still the first
// byte read after it.
TEST(SerialPort, ConfigureKeepsQueuedBytes) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  pty.Write({0x40, 0x41});
  Settle();
  ASSERT_EQ(port.Configure(9600), 0);
  EXPECT_EQ(port.ReceiveByte(200), 0x40);
}

TEST(SerialPort, ConfigureErrors) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  // After a failure, a valid Configure still returns 0, so an earlier error does not stick to the
  // port.
  EXPECT_EQ(port.Configure(125000), EINVAL);  // no standard line speed
  EXPECT_EQ(port.LastError(), EINVAL);
  EXPECT_EQ(port.Configure(9600), 0);

  // /dev/null opens but is not a terminal, so configuring it fails; only a nonzero code is
  // required, not a particular one.
  SerialPort not_a_line("/dev/null");
  EXPECT_NE(not_a_line.Configure(9600), 0);
}

// The lock belongs to the open port: a second open of the same slave throws, and opening again
// after the first port is destroyed at the end of the inner block succeeds.
TEST(SerialPort, OpenIsExclusive) {
  PtyPair pty;
  {
    SerialPort first(pty.SlavePath());
    EXPECT_THROW(SerialPort second(pty.SlavePath()), SerialPortError);
  }
  // Released on close.
  EXPECT_NO_THROW(SerialPort again(pty.SlavePath()));
}

// Every name must fail with SerialPortError specifically, so callers can catch one type: a missing
// device, a regular file, parent-directory steps, a relative pts name, ".." and the empty string.
TEST(SerialPort, OpenFailuresAreCatchable) {
  test::TempDir dir;
  // The temporary stream writes "x" and closes at the end of the statement, so the plain file
  // exists before the loop tries it.
  std::ofstream(dir.Path() / "plain") << "x";
  const std::string names[] = {
      "ttyIonlogMissing", (dir.Path() / "plain").string(), "../etc/passwd", "pts/0", "..", ""};
  for (const std::string& name : names) {
    EXPECT_THROW(SerialPort port(name), SerialPortError) << name;
  }
}

TEST(SerialPort, SendsAndReceives) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  // A block followed by a single byte must reach the master as one ordered 9-byte run; Read waits
  // up to 1000 ms for that many bytes.
  Bytes frame = {0x21, 0x0C, 0x01, 0x00, 0x1B, 0xA5, 0x8C, 0x7C};
  port.SendBlock(frame);
  port.SendByte(0x06);
  Bytes expected = frame;
  expected.push_back(0x06);
  EXPECT_EQ(pty.Read(expected.size(), 1000), expected);

  // With nothing queued, ReceiveByte waits out its whole 100 ms and then returns 0.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReceiveByte(100), 0);
  EXPECT_GE(ElapsedMs(start), 95);
}

// The writer thread delivers 1..5 at about 200 ms and 6..10 at about 450 ms. A budget restarted on
// each arrival would run to about 500 ms and collect all 10. The test requires 5 bytes after the
// 300 ms budget, and under 440 ms, so the second batch was never waited for.
TEST(SerialPort, ReceiveBlockBudgetIsNotRestartedByPartialArrival) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  std::thread meter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pty.Write({1, 2, 3, 4, 5});
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    pty.Write({6, 7, 8, 9, 10});
  });
  // The buffer holds 10 bytes, so the call could only return before its budget if all 10 had
  // arrived.
  std::array<std::uint8_t, 10> buffer{};
  auto start = std::chrono::steady_clock::now();
  std::size_t got = port.ReceiveBlock(buffer, 300);
  std::int64_t elapsed = ElapsedMs(start);
  // The thread is joined before the checks, so it has finished with pty before the test can
  // return.
  meter.join();
  EXPECT_EQ(got, 5u);
  EXPECT_GE(elapsed, 295);
  EXPECT_LT(elapsed, 440);
}

// Per the note at ReceiveByte, it takes more than one byte off the line. ReceiveBlock must serve
// that read-ahead first: 2..5 come next, and a later 8-byte request gets the remaining 6..10, five
// bytes, once its 100 ms run out.
TEST(SerialPort, BytesBeyondTheBlockStayQueued) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  pty.Write({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  Settle();
  EXPECT_EQ(port.ReceiveByte(100), 1);  // reads ahead
  std::array<std::uint8_t, 4> four{};
  ASSERT_EQ(port.ReceiveBlock(four, 200), 4u);
  EXPECT_EQ(four, (std::array<std::uint8_t, 4>{2, 3, 4, 5}));
  std::array<std::uint8_t, 8> rest{};
  EXPECT_EQ(port.ReceiveBlock(rest, 100), 5u);
  EXPECT_EQ(rest[0], 6);
  EXPECT_EQ(rest[4], 10);
}

// After ReceiveByte has taken 1 (with 2..5 possibly held in read-ahead) and 6, 7 have been queued,
// Purge must drop both the read-ahead and the system queue, so the next read times out with 0.
TEST(SerialPort, PurgeDropsReadAheadAndQueuedBytes) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  pty.Write({1, 2, 3, 4, 5});
  Settle();
  EXPECT_EQ(port.ReceiveByte(100), 1);
  pty.Write({6, 7});
  Settle();
  port.Purge();
  EXPECT_EQ(port.ReceiveByte(50), 0);
  // No Settle is needed here: the 500 ms wait of ReceiveByte covers delivery, and receiving 0x77
  // shows the port still works after Purge.
  pty.Write({0x77});
  EXPECT_EQ(port.ReceiveByte(500), 0x77);
}

// Once the master is closed, the slave reports hang-up at once. Both calls must still wait their
// full 100 ms each (at least 195 ms in total) and return nothing, rather than coming back early.
TEST(SerialPort, HungUpLineWaitsOutTheTimeLimit) {
  PtyPair pty;
  SerialPort port(pty.SlavePath());
  ASSERT_EQ(port.Configure(9600), 0);
  pty.CloseMaster();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReceiveByte(100), 0);
  std::array<std::uint8_t, 4> buffer{};
  EXPECT_EQ(port.ReceiveBlock(buffer, 100), 0u);
  EXPECT_GE(ElapsedMs(start), 195);
}

}  // namespace
}  // namespace ionlog::device
