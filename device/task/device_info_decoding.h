#pragma once

#include <cstdint>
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

// Fills the dialog from a 65-byte reply that passed DeviceInfoIsDecodable.
void DecodeDeviceInfo(std::span<const std::uint8_t> reply, ModeDialogView& view);

}  // namespace ionlog::device
