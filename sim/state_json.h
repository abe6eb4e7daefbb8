#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/meter_state.h"

namespace ionlog::sim {

// A state file that cannot be read or does not follow the format below.
class StateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON form of a MeterState, explained in kStateFormatHelp (also printed by --help).
// Missing keys keep DefaultState()'s values; unknown keys and out-of-range numbers are errors,
// reported as StateFileError with the key's path ("notebook[2].date: ...").
extern const char* const kStateFormatHelp;

MeterState ParseStateJson(std::string_view json);
MeterState LoadStateFile(const std::filesystem::path& path);

}  // namespace ionlog::sim
