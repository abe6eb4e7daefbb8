/*
 * Builds the 19-byte command frame in place and gives the line-speed code used as the
 * notebook-download parameter.
 */
#include "device/protocol/command_frame.h"

#include <span>

#include "device/protocol/command_codes.h"
#include "device/protocol/crc16.h"

namespace ionlog::device {

std::uint8_t BaudCode(int speed) {
  switch (speed) {
    case 19200:
      return 1;
    case 125000:
      return 2;
    case 250000:
      return 3;
    // 9600 has no case of its own; it shares code 0 with unknown speeds.
    default:
      return 0;
  }
}

bool CommandHasParameter(int command) {
  return command == cmdSetMode || command == cmdSetUnit || command == cmdSetChannel ||
         command == cmdReadNotebook;
}

void BuildFrame(CommandFrame& frame, int command, std::uint8_t parameter) {
  frame[0] = kFrameStart;
  frame[1] = kFrameDataCount;
  frame[2] = static_cast<std::uint8_t>(command);
  // Other commands leave byte 3 as it was.
  if (CommandHasParameter(command)) frame[3] = parameter;
  frame[15] = kFrameEsc;
  // Covered: the count byte, the command and the twelve data bytes (count + 2 from offset 1).
  std::uint16_t crc =
      Crc16Modbus(std::span<const std::uint8_t>(frame).subspan(1, kFrameDataCount + 2));
  // Low byte first, unlike the replies: the poll frame's CRC 0x8CA5 goes out as A5 8C.
  frame[16] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[17] = static_cast<std::uint8_t>(crc >> 8);
  frame[18] = kFrameEnd;
}

}  // namespace ionlog::device
