#pragma once

#include <array>
#include <cstdint>

namespace ionlog::device {

inline constexpr std::uint8_t kSyn = 0x16;
inline constexpr std::uint8_t kFrameStart = 0x21;  // '!'
inline constexpr std::uint8_t kFrameDataCount = 0x0C;
inline constexpr std::uint8_t kFrameEsc = 0x1B;
inline constexpr std::uint8_t kFrameEnd = 0x7C;    // '|'
inline constexpr std::uint8_t kReplyStart = 0x40;  // '@'
inline constexpr std::uint8_t kAck = 0x06;

// The 19-byte command frame, sent as one block:
//
//   offset  0      0x21
//   offset  1      0x0C, the count of data bytes 3..14
//   offset  2      command code
//   offset  3      parameter byte
//   offset  4..14  zero
//   offset 15      0x1B
//   offset 16..17  CRC-16/MODBUS over bytes 1..14, LOW byte first
//   offset 18      0x7C
//
// Worked examples (the test vectors):
//   cmdPoll                21 0C 01 00 00 00 00 00 00 00 00 00 00 00 00 1B A5 8C 7C
//   frame endings (bytes 15..18):
//   cmdReadDeviceInfo      1B A0 4F 7C
//   cmdReadNotebook, 9600  1B AE CB 7C
//   cmdStop                1B 9C 5E 7C
//   cmdClearNotebook       1B 95 98 7C
//   cmdSetMode, param 2    1B 5B 09 7C
using CommandFrame = std::array<std::uint8_t, 19>;

// Line speed to the parameter byte of cmdReadNotebook: 9600 -> 0, 19200 -> 1, 125000 -> 2,
// 250000 -> 3, any other speed -> 0.
std::uint8_t BaudCode(int speed);

// True for the commands whose parameter byte carries a value (settings and notebook download);
// the others send 0.
bool CommandHasParameter(int command);

// Fills frame for command. parameter is written to byte 3 only when CommandHasParameter(command);
// otherwise byte 3 keeps what it holds (zero in a fresh frame, and the poll frame rebuilt as the
// stop frame keeps its 0). Bytes 4..14 are not written: a fresh frame is zero-filled.
// The parameter for cmdSetMode/cmdSetUnit/cmdSetChannel is the mode dialog's choice, for
// cmdReadNotebook BaudCode(speed).
void BuildFrame(CommandFrame& frame, int command, std::uint8_t parameter = 0);

}  // namespace ionlog::device
