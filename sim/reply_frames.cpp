/*
 * Serializes meter replies into fixed-size frames: a 31-byte result frame for a poll reading or
 * notebook record, and a 65-byte device-information frame, each starting with 0x40 and ending in
 * an outer CRC. The result frame also carries an inner CRC over its data fields, so it must be
 * sealed inner first. Multi-byte fields are written low byte first except the outer CRC, and the
 * Damage functions corrupt finished frames for fault simulation.
 */
#include "sim/reply_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "device/protocol/crc16.h"

namespace ionlog::sim {

namespace {

constexpr std::uint8_t kReplyStart = 0x40;

void PutU16(std::span<std::uint8_t> frame, std::size_t at, std::uint16_t value) {
  frame[at] = static_cast<std::uint8_t>(value & 0xFF);
  frame[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutFloat(std::span<std::uint8_t> frame, std::size_t at, float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  // Writes the IEEE bit pattern low byte first, so 1.0f (0x3F800000) becomes 00 00 80 3F.
  for (std::size_t i = 0; i < 4; ++i) frame[at + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Outer checksum over bytes 1..size-5, stored high byte first just after them.
void SealOuter(std::span<std::uint8_t> frame) {
  std::size_t end = frame.size() - 4;  // 27 of 31, 61 of 65
  // For 31 bytes end is 27, so the CRC covers the 26 bytes 1..26 and is stored at 28-29; the start
  // byte and the final byte are outside it.
  std::uint16_t crc = device::Crc16Modbus(frame.subspan(1, end - 1));
  frame[end + 1] = static_cast<std::uint8_t>(crc >> 8);
  frame[end + 2] = static_cast<std::uint8_t>(crc & 0xFF);
}

void SealInner(ResultFrame& frame) {
  PutU16(frame, 25, device::Crc16Modbus(std::span<const std::uint8_t>(frame).subspan(5, 20)));
}

}  // namespace

ResultFrame BuildResultFrame(const NotebookEntry& entry, std::uint16_t device_number) {
  ResultFrame frame{};
  frame[0] = kReplyStart;
  PutU16(frame, 3, device_number);
  PutU16(frame, 5, entry.entry);
  frame[7] = entry.mode;
  frame[8] = entry.ion;
  frame[9] = entry.channel;
  frame[10] = entry.unit;
  PutFloat(frame, 11, entry.value);
  PutFloat(frame, 15, entry.temperature);
  frame[19] = entry.hour;
  frame[20] = entry.minute;
  frame[21] = entry.second;
  frame[22] = entry.day;
  frame[23] = entry.month;
  frame[24] = entry.year;
  // The inner CRC must be in place first, because bytes 25-26 lie inside the outer CRC's range.
  SealInner(frame);
  SealOuter(frame);
  return frame;
}

DeviceInfoFrame BuildDeviceInfoFrame(const MeterState& state) {
  DeviceInfoFrame frame{};
  frame[0] = kReplyStart;
  PutU16(frame, 3, state.serial);
  frame[5] = state.channel;
  frame[6] = state.unit;
  frame[7] = state.mode_position;
  // A longer list is cut to 48 codes, the room between byte 9 and the ion bytes at 57.
  std::size_t count = std::min<std::size_t>(state.modes.size(), 48);
  frame[8] = static_cast<std::uint8_t>(count);
  std::memcpy(&frame[9], state.modes.data(), count);
  std::memcpy(&frame[57], state.ions_45_48.data(), 4);
  SealOuter(frame);
  return frame;
}

void DamageOuterChecksum(std::span<std::uint8_t> frame) {
  // XOR with 0x5A changes bits in both nibbles of the outer CRC's low byte, so the stored value
  // can never still match.
  frame[frame.size() - 2] ^= 0x5A;
}

void DamageInnerChecksum(ResultFrame& frame) {
  frame[25] ^= 0x5A;
  SealOuter(frame);
}

}  // namespace ionlog::sim
