#pragma once

#include <cstdint>
#include <span>

namespace ionlog::device {

// CRC-16/MODBUS: init 0xFFFF, reflected polynomial 0xA001, no final xor ("123456789" -> 0x4B37).
std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes);

}  // namespace ionlog::device
