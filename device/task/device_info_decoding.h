#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/task/mode_dialog_view.h"

namespace ionlog::device {

inline constexpr std::size_t kDeviceInfoReplySize = 65;

// The unit codes the mode dialog offers for the meter's current unit code, in order; empty
// for code 0 and codes above 16.
std::vector<int> UnitGroup(int currentUnit);

// The mode list entry for a mode code: " N " + "%3d" + six spaces (code <= 9) or five spaces
// + ion name; codes 45 to 48 take their ion index from bytes 57 to 60 of the reply.
std::string ModeEntryText(std::span<const std::uint8_t> reply, int code);

// True when a checked 65-byte device-information reply may be decoded: 1 <= N <= 48, the
// current mode position below N and the channel 1 to 5.
bool DeviceInfoIsDecodable(std::span<const std::uint8_t> reply);

// The meter's serial number in decimal ("1207"), bytes 3-4 little-endian, from a 65-byte
// device-information reply whose checksum was accepted; nullopt for a buffer that is shorter or
// does not begin with the reply start 0x40. The one reading of it: the mode dialog's caption,
// the logger's info and the published rows all take it from here.
std::optional<std::string> SerialNumber(std::span<const std::uint8_t> reply);

// Fills the dialog from a 65-byte reply that passed DeviceInfoIsDecodable.
void DecodeDeviceInfo(std::span<const std::uint8_t> reply, ModeDialogView& view);

}  // namespace ionlog::device
