/*
 * Turns one --fault option into changes to a Faults value: the text before the first '=' picks the
 * fault, the rest is its argument. Flags reject any argument, counted faults take a non-negative
 * count or become kAlways without one, and bad-inner adds a comma-separated list of entry numbers.
 * Errors come back as text, and faults set by earlier options stay.
 */
#include "sim/faults.h"

#include <charconv>

namespace ionlog::sim {

namespace {

bool ParseCount(std::string_view text, int& out) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Negative numbers are refused, so kAlways comes only from omitting the value; "+3", "3 " and ""
  // all fail.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return false;
  out = value;
  return true;
}

}  // namespace

std::string ApplyFaultOption(std::string_view option, Faults& faults) {
  std::string_view name = option;
  std::string_view argument;
  bool has_argument = false;
  if (auto eq = option.find('='); eq != std::string_view::npos) {
    name = option.substr(0, eq);
    argument = option.substr(eq + 1);
    has_argument = true;
  }
  auto flag = [&](bool& target) -> std::string {
    // "noise=" has an argument, even an empty one, and is refused.
    if (has_argument) return "fault '" + std::string(name) + "' takes no value";
    target = true;
    return {};
  };
  auto counted = [&](int& target) -> std::string {
    if (!has_argument) {
      target = kAlways;
      return {};
    }
    // ParseCount leaves target unchanged on failure; "bad-outer=0" switches the fault off.
    if (!ParseCount(argument, target)) {
      return "fault '" + std::string(name) + "' needs a whole number, not '" +
             std::string(argument) + "'";
    }
    return {};
  };

  if (name == "no-syn") return flag(faults.no_syn);
  if (name == "fast-syn") return flag(faults.syn_back_to_back);
  if (name == "noise") return flag(faults.line_noise);
  if (name == "bad-outer") return counted(faults.bad_outer_checksum);
  if (name == "short-reply") return counted(faults.short_reply);
  if (name == "no-clear-ack") return counted(faults.clear_without_ack);
  if (name == "bad-inner") {
    // Both "bad-inner" and "bad-inner=" are refused here.
    if (argument.empty()) return "fault 'bad-inner' needs entry numbers, e.g. bad-inner=2,4";
    std::set<int> entries;
    while (!argument.empty()) {
      auto comma = argument.find(',');
      // An empty item, as in "2,,4", fails ParseCount, while one trailing comma just ends the
      // loop.
      std::string_view item = argument.substr(0, comma);
      int entry = 0;
      if (!ParseCount(item, entry) || entry > 65535) {
        return "fault 'bad-inner': '" + std::string(item) + "' is not an entry number";
      }
      entries.insert(entry);
      argument = comma == std::string_view::npos ? std::string_view() : argument.substr(comma + 1);
    }
    // Entries merge only once every item parsed, so a bad list leaves faults unchanged, and
    // repeated options add up.
    faults.bad_inner_entries.insert(entries.begin(), entries.end());
    return {};
  }
  return "unknown fault '" + std::string(name) + "' (see --help)";
}

}  // namespace ionlog::sim
