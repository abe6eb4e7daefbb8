#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ionlog::sim {

// One stored result of the meter's notebook, or the reading of a poll (entry 0). Date and time
// fields go to the wire as they stand, so an impossible date (month 13) can be simulated.
struct NotebookEntry {
  std::uint16_t entry = 0;
  std::uint8_t mode = 1;
  std::uint8_t ion = 1;
  std::uint8_t channel = 1;
  std::uint8_t unit = 1;
  float value = 7.0f;
  float temperature = 22.0f;
  std::uint8_t year = 24;  // year minus 2000
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  bool operator==(const NotebookEntry&) const = default;
};

// Everything the meter remembers between commands.
struct MeterState {
  std::uint16_t serial = 0;
  std::uint16_t device_number = 0;
  std::vector<std::uint8_t> modes;           // mode codes in list order, 1 to 48 entries
  std::array<std::uint8_t, 4> ions_45_48{};  // ion index shown for mode codes 45..48
  std::uint8_t mode_position = 0;            // zero-based, below modes.size()
  std::uint8_t unit = 1;
  std::uint8_t channel = 1;
  std::vector<NotebookEntry> notebook;

  bool operator==(const MeterState&) const = default;
};

// pH, Eh, two ions and a programmable mode (45 = K+), unit pH, channel 1, five notebook entries.
MeterState DefaultState();

// Why the state cannot be served (no modes, more than 48, mode position out of the list), or an
// empty text.
std::string StateProblem(const MeterState& state);

// count entries numbered 1..count with distinct values and times (for long downloads).
std::vector<NotebookEntry> GeneratedNotebook(int count);

// The ion index a result carries for a mode code: codes 45..48 use ions_45_48, others the code.
std::uint8_t IonForMode(const MeterState& state, std::uint8_t mode_code);

// A unit change is accepted only within the group of the current unit (1-2, 3, 4-8, 9-14, 15,
// 16); unit 0 and codes above 16 have no group.
bool SameUnitGroup(std::uint8_t current, std::uint8_t requested);

}  // namespace ionlog::sim
