/*
 * Computes CRC-16/MODBUS one bit at a time, without a lookup table.
 */
#include "device/protocol/crc16.h"

namespace ionlog::device {

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) {
      // Low bit set: shift right and xor the reflected polynomial; otherwise only shift.
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

}  // namespace ionlog::device
