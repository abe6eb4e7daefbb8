/*
 * Builds and checks the meter model the simulator serves: a fixed default state with five notebook
 * entries, a generator of long synthetic notebooks, a check that returns a reason text or an empty
 * one, and the mappings from mode code to ion index and from unit code to unit group. The
 * functions share no state; each takes its input as arguments and returns a value.
 */
#include "sim/meter_state.h"

namespace ionlog::sim {

MeterState DefaultState() {
  MeterState state;
  state.serial = 1207;
  state.device_number = 3;
  state.modes = {1, 2, 14, 31, 45};
  state.ions_45_48 = {18, 21, 30, 36};
  state.mode_position = 0;
  state.unit = 1;
  state.channel = 1;
  state.notebook = {
      {1, 1, 1, 1, 1, 6.86f, 21.8f, 24, 3, 11, 9, 12, 5},
      {2, 1, 1, 1, 1, 4.01f, 22.1f, 24, 3, 11, 9, 14, 40},
      {3, 2, 2, 2, 3, 215.4f, 22.3f, 24, 3, 11, 10, 2, 17},
      {4, 14, 14, 1, 9, 2.37f, 22.0f, 24, 3, 12, 14, 31, 0},
      {5, 31, 31, 3, 11, 12.6f, 21.6f, 24, 3, 12, 14, 45, 52},
  };
  return state;
}

std::string StateProblem(const MeterState& state) {
  // Forty-eight is the room the device-information reply has for mode codes, and an empty list
  // would leave nothing for a poll to read at mode_position.
  if (state.modes.empty() || state.modes.size() > 48)
    return "the mode list must hold 1 to 48 codes";
  if (state.mode_position >= state.modes.size()) return "the mode position is beyond the mode list";
  return {};
}

std::vector<NotebookEntry> GeneratedNotebook(int count) {
  std::vector<NotebookEntry> entries;
  entries.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
  for (int i = 0; i < count; ++i) {
    NotebookEntry e;
    e.entry = static_cast<std::uint16_t>(i + 1);
    // The value rises by 0.01 per entry so every record differs, while the temperature repeats
    // every 50 entries.
    e.value = 4.0f + 0.01f * static_cast<float>(i);
    e.temperature = 20.0f + 0.1f * static_cast<float>(i % 50);
    e.year = 24;
    // A day spans 24 entries and a month 28 days, so i = 700 gives month 1 + (700 / 672) % 12 = 2,
    // day 1 + 29 % 28 = 2 and hour 700 % 24 = 4.
    e.month = static_cast<std::uint8_t>(1 + (i / (28 * 24)) % 12);
    e.day = static_cast<std::uint8_t>(1 + (i / 24) % 28);
    e.hour = static_cast<std::uint8_t>(i % 24);
    e.minute = static_cast<std::uint8_t>(i % 60);
    e.second = static_cast<std::uint8_t>((i * 7) % 60);
    entries.push_back(e);
  }
  return entries;
}

std::uint8_t IonForMode(const MeterState& state, std::uint8_t mode_code) {
  // Codes 45..48 index elements 0..3, so code 47 reads ions_45_48[2]; any other code, including 0
  // or codes above 48, is returned unchanged.
  if (mode_code >= 45 && mode_code <= 48) return state.ions_45_48[mode_code - 45];
  return mode_code;
}

namespace {

int UnitGroup(std::uint8_t unit) {
  if (unit == 1 || unit == 2) return 1;
  if (unit == 3) return 2;
  if (unit >= 4 && unit <= 8) return 3;
  if (unit >= 9 && unit <= 14) return 4;
  if (unit == 15) return 5;
  if (unit == 16) return 6;
  return 0;
}

}  // namespace

bool SameUnitGroup(std::uint8_t current, std::uint8_t requested) {
  int group = UnitGroup(current);
  // Both units must fall in the same nonzero group, so 5 to 8 passes (group 3), while 0 to 17
  // fails even though both map to 0.
  return group != 0 && group == UnitGroup(requested);
}

}  // namespace ionlog::sim
