#pragma once

#include <optional>
#include <ostream>

namespace ionlog::app {

// The program's own options, looked at before the GUI starts so that they work without a
// display: --version and --help (also -h) print to out and give exit code 0. nullopt: start the
// window.
std::optional<int> HandleInfoOptions(int argc, const char* const* argv, std::ostream& out);

// What is left after the toolkit took its own options (-platform, -style, ...): any argument is
// refused with a message on err and exit code 2; nullopt when none is left.
std::optional<int> RefuseOtherArguments(int argc, const char* const* argv, std::ostream& err);

}  // namespace ionlog::app
