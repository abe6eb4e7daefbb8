/*
 * Converts blank-trimmed text with std::from_chars, which must consume all of it; any failure,
 * out-of-range values included, returns 0.
 */
#include "settings/int_text.h"

#include <charconv>

namespace ionlog::settings {

int IntOrZero(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // from_chars takes no "+"; a "+" before a "-" must not slip through.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Example: " +7 " gives 7, while "+-7" and "7x" give 0.
  if (ec != std::errc{} || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace ionlog::settings
