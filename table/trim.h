#pragma once

#include <string_view>

namespace ionlog::table {

// text without the blanks at either end: spaces and tabs, or the characters given.
constexpr std::string_view Trim(std::string_view text, std::string_view blanks = " \t") {
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace ionlog::table
