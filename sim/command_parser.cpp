#include "sim/command_parser.h"

#include <algorithm>
#include <span>

#include "device/protocol/crc16.h"

namespace ionlog::sim {

namespace {

constexpr std::size_t kFrameSize = 19;

bool PlausiblePrefix(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] != 0x21) return false;
  if (bytes.size() > 1 && bytes[1] != 0x0C) return false;
  for (std::size_t i = 4; i < bytes.size() && i < 15; ++i) {
    if (bytes[i] != 0) return false;
  }
  if (bytes.size() > 15 && bytes[15] != 0x1B) return false;
  return true;
}

bool ValidFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kFrameSize || !PlausiblePrefix(bytes) || bytes[18] != 0x7C) return false;
  std::uint16_t crc = device::Crc16Modbus(bytes.subspan(1, 14));
  return bytes[16] == (crc & 0xFF) && bytes[17] == (crc >> 8);
}

}  // namespace

std::optional<ReceivedCommand> CommandParser::Feed(std::uint8_t byte) {
  pending_.push_back(byte);
  for (;;) {
    // Drop leading bytes until what is left could still become a frame.
    while (!pending_.empty() && !PlausiblePrefix(pending_)) DropToNextStart();
    if (pending_.size() < kFrameSize) return std::nullopt;
    if (ValidFrame(pending_)) {
      ReceivedCommand command{pending_[2], pending_[3]};
      pending_.clear();
      return command;
    }
    // Complete but wrong (checksum or end byte): try again from the next start byte.
    DropToNextStart();
  }
}

void CommandParser::DropToNextStart() {
  auto next = std::find(pending_.begin() + 1, pending_.end(), std::uint8_t{0x21});
  pending_.erase(pending_.begin(), next);
}

}  // namespace ionlog::sim
