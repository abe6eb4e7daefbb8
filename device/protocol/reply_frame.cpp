/*
 * Checks meter replies for full length, start byte and an outer CRC stored high byte first;
 * notebook records also carry an inner CRC stored low byte first.
 */
#include "device/protocol/reply_frame.h"

#include <span>

#include "device/protocol/command_frame.h"
#include "device/protocol/crc16.h"

namespace ionlog::device {

namespace {

// CRC over bytes [1, crc_at) compared with the value stored high byte first at crc_at.
bool OuterChecksumOk(std::span<const std::uint8_t> frame, std::size_t crc_at) {
  // For crc_at 28 this covers bytes 1..26, leaving byte 27 out.
  std::uint16_t crc = Crc16Modbus(frame.subspan(1, crc_at - 2));
  return frame[crc_at] == (crc >> 8) && frame[crc_at + 1] == (crc & 0xFF);
}

}  // namespace

bool AcceptResultReply(const ResultReply& reply, std::size_t received) {
  // The result body count leaves out one byte, so a full reply reports 30 of its 31 bytes.
  return received == kResultBodyLength && reply[0] == kReplyStart && OuterChecksumOk(reply, 28);
}

bool AcceptDeviceInfoReply(const DeviceInfoReply& reply, std::size_t received) {
  return received == kDeviceInfoBodyLength && reply[0] == kReplyStart && OuterChecksumOk(reply, 62);
}

bool AcceptNotebookRecord(const ResultReply& record, std::size_t received) {
  // A notebook record's count includes the start byte, so it must equal all 31.
  return received == record.size() && record[0] == kReplyStart && OuterChecksumOk(record, 28);
}

bool NotebookInnerChecksumOk(const ResultReply& record) {
  // Twenty bytes, 5..24, compared low byte first, the opposite order to the outer CRC.
  std::uint16_t crc = Crc16Modbus(std::span<const std::uint8_t>(record).subspan(5, 20));
  return record[25] == (crc & 0xFF) && record[26] == (crc >> 8);
}

}  // namespace ionlog::device
