#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ionlog::device {

// Result reply, also the shape of every notebook record (31 bytes):
//   byte 0        0x40
//   bytes 1..26   checksummed (data layout: result decoding)
//   bytes 28..29  CRC-16/MODBUS over bytes 1..26, HIGH byte first
//   bytes 27, 30  not examined
// A notebook record also carries an inner CRC over bytes 5..24 in bytes 25 (low) and 26 (high).
using ResultReply = std::array<std::uint8_t, 31>;

// Device-information reply (65 bytes):
//   byte 0        0x40
//   bytes 1..60   checksummed
//   bytes 62..63  CRC-16/MODBUS over bytes 1..60, HIGH byte first
//   bytes 61, 64  not examined
using DeviceInfoReply = std::array<std::uint8_t, 65>;

// The body lengths ReceiveReply returns for a complete reply.
inline constexpr std::size_t kResultBodyLength = 30;
inline constexpr std::size_t kDeviceInfoBodyLength = 64;

// A reply is used only when its whole body arrived, it starts with 0x40 and its outer checksum
// matches. received is what ReceiveReply returned.
bool AcceptResultReply(const ResultReply& reply, std::size_t received);
bool AcceptDeviceInfoReply(const DeviceInfoReply& reply, std::size_t received);

// A notebook record passes its outer checks when all 31 bytes (start byte included, as
// ReceiveNotebookRecord counts them) arrived, it starts with 0x40 and bytes 28..29 match.
bool AcceptNotebookRecord(const ResultReply& record, std::size_t received);

// The inner checksum of a notebook record (bytes 5..24, stored low byte first in 25..26).
bool NotebookInnerChecksumOk(const ResultReply& record);

}  // namespace ionlog::device
