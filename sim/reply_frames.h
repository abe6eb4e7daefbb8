#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sim/meter_state.h"

namespace ionlog::sim {

using ResultFrame = std::array<std::uint8_t, 31>;
using DeviceInfoFrame = std::array<std::uint8_t, 65>;

// A result reply (or notebook record) for entry: 0x40, device number at 3-4, entry number 5-6,
// mode 7, ion 8, channel 9, unit 10, value 11-14, temperature 15-18, time and date 19-24, inner
// CRC over 5..24 low byte first at 25-26, outer CRC over 1..26 high byte first at 28-29.
ResultFrame BuildResultFrame(const NotebookEntry& entry, std::uint16_t device_number);

// The device-information reply: serial 3-4, channel 5, unit 6, mode position 7, count N 8, N
// mode codes from 9, ions for codes 45..48 at 57-60, CRC over 1..60 high byte first at 62-63.
DeviceInfoFrame BuildDeviceInfoFrame(const MeterState& state);

// Makes the stored outer checksum (the last checksum of a reply frame) wrong.
void DamageOuterChecksum(std::span<std::uint8_t> frame);

// Makes a result frame's inner checksum wrong and recomputes its outer one, so that only the
// inner check fails.
void DamageInnerChecksum(ResultFrame& frame);

}  // namespace ionlog::sim
