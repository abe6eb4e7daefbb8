/*
 * Plays the PC end of a simulated meter line. PcLine reads the pseudo-terminal slave through poll
 * against deadlines, and the free functions build a valid command frame and check reply checksums
 * and floats. Read is the one reading primitive. ReadByte, AwaitReady and ReadReply call it in
 * loops that share a single deadline.
 */
#include "tests/sim/pc_line.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <bit>
#include <stdexcept>

#include "device/protocol/crc16.h"

namespace ionlog::sim::testing {

using Clock = std::chrono::steady_clock;

PcLine::PcLine(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
  if (!fd_.valid()) throw std::runtime_error("cannot open " + path);
  // Raw mode passes every byte through unchanged and without echo. The flush drops whatever the
  // meter sent before the test began reading.
  termios tio{};
  ::tcgetattr(fd_.get(), &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd_.get(), TCSANOW, &tio);
  Flush();
}

void PcLine::Flush() {
  ::tcflush(fd_.get(), TCIOFLUSH);
}

void PcLine::Write(std::span<const std::uint8_t> bytes) {
  if (::write(fd_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("short write to the line");
  }
}

bool PcLine::AwaitReady(milliseconds timeout) {
  auto end = Clock::now() + timeout;
  int syn = 0;
  while (syn < 2) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    // The two SYN bytes need not be adjacent, because other bytes are skipped. A timed-out read
    // yields nullopt, which never equals 0x16.
    if (ReadByte(left) == 0x16) ++syn;
  }
  return true;
}

void PcLine::SendCommand(std::uint8_t code, std::uint8_t parameter) {
  // Discards unread input, so any reply still pending on the line is lost.
  Flush();
  Write(CommandFrame(code, parameter));
}

Bytes PcLine::Read(std::size_t max, milliseconds total) {
  Bytes bytes;
  auto end = Clock::now() + total;
  while (bytes.size() < max) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_.get(), POLLIN, 0};
    // A timeout or a poll error just loops back to the deadline check.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    std::uint8_t buffer[128];
    ssize_t n = ::read(fd_.get(), buffer, std::min(sizeof buffer, max - bytes.size()));
    if (n > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

std::optional<std::uint8_t> PcLine::ReadByte(milliseconds timeout) {
  Bytes bytes = Read(1, timeout);
  if (bytes.empty()) return std::nullopt;
  return bytes[0];
}

Bytes PcLine::ReadReply(std::size_t size, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) return {};
    std::optional<std::uint8_t> byte = ReadByte(left);
    if (byte == 0x40) break;
  }
  Bytes frame{0x40};
  // The body gets a fixed 250 ms whatever timeout was. For size 31 this asks for 30 more bytes,
  // and fewer may arrive.
  Bytes body = Read(size - 1, milliseconds(250));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

Bytes CommandFrame(std::uint8_t code, std::uint8_t parameter) {
  Bytes frame(19, 0);
  frame[0] = 0x21;
  frame[1] = 0x0C;
  frame[2] = code;
  frame[3] = parameter;
  frame[15] = 0x1B;
  // Covers bytes 1 to 14, leaving out byte 0 and the 0x1B at 15.
  std::uint16_t crc = device::Crc16Modbus(std::span<const std::uint8_t>(frame).subspan(1, 14));
  frame[16] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[17] = static_cast<std::uint8_t>(crc >> 8);
  frame[18] = 0x7C;
  return frame;
}

bool OuterChecksumOk(std::span<const std::uint8_t> frame) {
  // For a 31-byte reply end is 27, so the CRC covers bytes 1 to 26 and is compared at 28 (high)
  // and 29 (low). Byte 27 is neither covered nor checked.
  std::size_t end = frame.size() - 4;
  std::uint16_t crc = device::Crc16Modbus(frame.subspan(1, end - 1));
  return frame[end + 1] == (crc >> 8) && frame[end + 2] == (crc & 0xFF);
}

bool InnerChecksumOk(std::span<const std::uint8_t> frame) {
  std::uint16_t crc = device::Crc16Modbus(frame.subspan(5, 20));
  return frame[25] == (crc & 0xFF) && frame[26] == (crc >> 8);
}

float FloatAt(std::span<const std::uint8_t> frame, std::size_t at) {
  std::uint32_t bits = 0;
  // Bytes are assembled low byte first, so 00 00 80 3F give 0x3F800000, which bit_cast reads as
  // 1.0f.
  for (std::size_t i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(frame[at + i]) << (8 * i);
  return std::bit_cast<float>(bits);
}

}  // namespace ionlog::sim::testing
