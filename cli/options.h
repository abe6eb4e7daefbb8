#pragma once

#include <charconv>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::cli {

// A program's arguments read one option at a time, as "--name value" or "--name=value". Every
// mistake throws std::invalid_argument with a message that names the option.
class OptionReader {
 public:
  // Reading starts at args[first] (after a command word, for instance).
  explicit OptionReader(const std::vector<std::string>& args, std::size_t first = 0);

  // Moves to the next option; false when none is left.
  bool Next();
  // The option's name without its inline value ("--table" of "--table=t.dbf").
  const std::string& Name() const { return name_; }
  bool Is(std::string_view name) const { return name_ == name; }

  // The option's value: after "=", or else the next argument.
  std::string Value();
  // An option that takes no value: "--clear=no" must not clear.
  bool Flag();

  // The option exists, but not in this command or not here.
  [[noreturn]] void NotHere() const;
  [[noreturn]] void Unknown() const;

 private:
  const std::vector<std::string>& args_;
  std::size_t next_;
  std::string name_;
  std::optional<std::string> inlineValue_;
};

// text as a whole number from low to high, or std::invalid_argument naming the option, the
// range and unit (for instance "seconds"), and what was given.
template <typename T>
T WholeNumber(const std::string& name, const std::string& text, T low, T high,
              std::string_view unit = "") {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::invalid_argument(name + " takes a whole number from " + std::to_string(low) +
                                " to " + std::to_string(high) +
                                (unit.empty() ? "" : " " + std::string(unit)) + ", not \"" + text +
                                "\"");
  }
  return value;
}

}  // namespace ionlog::cli
