/*
 * Completes meter replies in test data. Seal sets the start byte and a CRC-16/Modbus checksum over
 * the body. SealNotebookRecord first adds a record's inner checksum, which the outer checksum then
 * covers.
 */
#include "tests/support/sealed_reply.h"

#include <span>

#include "device/protocol/crc16.h"

namespace ionlog::test {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Seal(std::array<std::uint8_t, N> frame) {
  frame[0] = 0x40;
  // The checksum covers bytes 1 through N-5 and is stored at N-3 and N-2. Bytes N-4 and N-1 are
  // left as given.
  std::uint16_t crc = device::Crc16Modbus(std::span<const std::uint8_t>(frame).subspan(1, N - 5));
  frame[N - 3] = static_cast<std::uint8_t>(crc >> 8);
  frame[N - 2] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

}  // namespace

device::ResultReply SealResultReply(device::ResultReply reply) {
  return Seal(reply);
}

device::DeviceInfoReply SealDeviceInfoReply(device::DeviceInfoReply reply) {
  return Seal(reply);
}

device::ResultReply SealNotebookRecord(device::ResultReply record) {
  std::uint16_t crc = device::Crc16Modbus(std::span<const std::uint8_t>(record).subspan(5, 20));
  record[25] = static_cast<std::uint8_t>(crc & 0xFF);
  record[26] = static_cast<std::uint8_t>(crc >> 8);
  // The inner checksum goes in first so that the outer checksum covers it.
  return Seal(record);
}

}  // namespace ionlog::test
