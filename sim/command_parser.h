#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace ionlog::sim {

// A command frame that passed every check: its command code (byte 2) and parameter (byte 3).
struct ReceivedCommand {
  std::uint8_t code = 0;
  std::uint8_t parameter = 0;

  bool operator==(const ReceivedCommand&) const = default;
};

// Finds 19-byte command frames (0x21 0x0C cmd param 11x00 0x1B crc-lo crc-hi 0x7C, CRC-16/MODBUS
// over bytes 1..14) in a byte stream. Bytes that do not belong to a valid frame are dropped;
// a broken candidate costs only its first byte, so a valid frame right behind it is found.
class CommandParser {
 public:
  std::optional<ReceivedCommand> Feed(std::uint8_t byte);
  void Reset() { pending_.clear(); }

 private:
  void DropToNextStart();

  std::vector<std::uint8_t> pending_;
};

}  // namespace ionlog::sim
