#pragma once

#include <filesystem>
#include <optional>

namespace ionlog::settings {

// Section [Export] of the settings file: how CSV files are written when the user has chosen
// it, overriding what the window's language suggests.
//   Separator=;        ";" "," or "tab"
//   DecimalMark=,      "," or "."
//   ByteOrderMark=1    "1" or "0"
// A missing or unreadable key (or file) leaves its choice to the defaults.
struct ExportSettings {
  std::optional<char> separator;
  std::optional<char> decimal_mark;
  std::optional<bool> byte_order_mark;
  bool operator==(const ExportSettings&) const = default;
};

ExportSettings LoadExportSettings(const std::filesystem::path& settings_file);
// Writes the three keys (an unset choice removes its key), leaving every other line as it was.
// Throws FileError when the file cannot be read or replaced.
void StoreExportSettings(const std::filesystem::path& settings_file,
                         const ExportSettings& settings);

}  // namespace ionlog::settings
