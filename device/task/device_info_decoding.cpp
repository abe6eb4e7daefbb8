/*
 * Reads the 65-byte device-information reply into the mode dialog. DeviceInfoIsDecodable checks
 * the count, position and channel bytes that DecodeDeviceInfo indexes by, and DecodeDeviceInfo
 * throws when that check fails. It then lists every mode code from byte 9 on, picks the current
 * one, and offers the unit group of the current unit. SerialNumber is used for the caption.
 */
#include "device/task/device_info_decoding.h"

#include <cstdio>
#include <stdexcept>

#include "device/protocol/command_frame.h"
#include "device/task/names.h"

namespace ionlog::device {

std::vector<int> UnitGroup(int currentUnit) {
  if (currentUnit == 1 || currentUnit == 2) return {1, 2};
  if (currentUnit == 3) return {3};
  if (currentUnit >= 4 && currentUnit <= 8) return {4, 5, 6, 7, 8};
  if (currentUnit >= 9 && currentUnit <= 14) return {9, 10, 11, 12, 13, 14};
  if (currentUnit == 15) return {15};
  if (currentUnit == 16) return {16};
  return {};
}

std::string ModeEntryText(std::span<const std::uint8_t> reply, int code) {
  // Codes 45 to 48 read their ion from bytes 57 to 60, e.g. code 46 reads reply[58].
  const int ion = code >= 45 && code <= 48 ? reply[code + 12] : code;
  char number[16];
  std::snprintf(number, sizeof number, "%3d", code);
  return std::string(" N ") + number + (code <= 9 ? "      " : "     ") + std::string(IonName(ion));
}

std::optional<std::string> SerialNumber(std::span<const std::uint8_t> reply) {
  if (reply.size() < kDeviceInfoReplySize || reply[0] != kReplyStart) return std::nullopt;
  // Little-endian: reply[3] = 0xB7 and reply[4] = 0x04 give 183 + 4 * 256 = 1207.
  return std::to_string(reply[3] | (reply[4] << 8));
}

bool DeviceInfoIsDecodable(std::span<const std::uint8_t> reply) {
  if (reply.size() < kDeviceInfoReplySize) return false;
  const int count = reply[8];
  // reply[7] < count keeps byte 9 + reply[7] inside the list of codes, bytes 9 to 8 + count, at
  // most byte 56.
  return count >= 1 && count <= 48 && reply[7] < count && reply[5] >= 1 && reply[5] <= 5;
}

void DecodeDeviceInfo(std::span<const std::uint8_t> reply, ModeDialogView& view) {
  if (!DeviceInfoIsDecodable(reply)) throw std::invalid_argument("undecodable device info");
  view.ClearModesAndUnits();
  const int count = reply[8];
  for (int k = 1; k <= count; ++k) {
    const int code = reply[8 + k];
    view.AddMode(ModeEntryText(reply, code), code);
  }
  // The current mode is the code at 0-based position reply[7] of the list, e.g. reply[7] = 0 takes
  // byte 9.
  view.SetModeText(ModeEntryText(reply, reply[9 + reply[7]]));
  view.SetChannelText(std::to_string(reply[5]));
  for (const int unit : UnitGroup(reply[6])) view.AddUnit(std::string(UnitName(unit)), unit);
  view.SetUnitText(std::string(UnitName(reply[6])));
  view.SetSerialCaption("Заводской номер прибора  - " + SerialNumber(reply).value_or(""));
}

}  // namespace ionlog::device
