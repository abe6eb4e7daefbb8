#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ionlog::table {

// Paths in the program's texts (settings, captions, command lines, messages) are UTF-8 on
// every system. A narrow path on Windows would be read in the ANSI code page instead, which
// turns a Cyrillic or Greek file name into another name.
inline std::filesystem::path PathFromText(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace ionlog::table
