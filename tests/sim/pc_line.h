#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sim/file_descriptor.h"

namespace ionlog::sim::testing {

using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// The PC end of a simulated line, with plain POSIX calls on the pseudo-terminal slave.
class PcLine {
 public:
  explicit PcLine(const std::string& path);

  void Flush();
  void Write(std::span<const std::uint8_t> bytes);
  // Waits for two SYN, the meter's readiness signal; false when they did not come in time.
  bool AwaitReady(milliseconds timeout);
  // Flushes (as the PC does before sending) and sends a valid command frame.
  void SendCommand(std::uint8_t code, std::uint8_t parameter = 0);
  // Everything that arrives within total, up to max bytes.
  Bytes Read(std::size_t max, milliseconds total);
  std::optional<std::uint8_t> ReadByte(milliseconds timeout);
  // Skips bytes until 0x40 (within timeout), then reads up to size - 1 more within 250 ms;
  // returns the frame from its 0x40 on (empty when none came).
  Bytes ReadReply(std::size_t size, milliseconds timeout = milliseconds(600));

 private:
  FileDescriptor fd_;
};

Bytes CommandFrame(std::uint8_t code, std::uint8_t parameter);
// Outer checksum of a 31- or 65-byte reply, high byte first after the covered bytes.
bool OuterChecksumOk(std::span<const std::uint8_t> frame);
// Inner checksum of a result frame over bytes 5..24, low byte first at 25-26.
bool InnerChecksumOk(std::span<const std::uint8_t> frame);
float FloatAt(std::span<const std::uint8_t> frame, std::size_t at);

}  // namespace ionlog::sim::testing
