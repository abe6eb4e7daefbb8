#pragma once

namespace ionlog::device {

// Command codes of the meter protocol (byte 2 of a command frame).
inline constexpr int cmdPoll = 1;
inline constexpr int cmdReadDeviceInfo = 2;
inline constexpr int cmdSetMode = 3;
inline constexpr int cmdSetUnit = 4;
inline constexpr int cmdSetChannel = 5;
inline constexpr int cmdReadNotebook = 6;
inline constexpr int cmdStop = 19;
inline constexpr int cmdClearNotebook = 21;

}  // namespace ionlog::device
