#pragma once

#include <optional>
#include <ostream>

namespace ionlog::app {

// The program's own options, looked at before the GUI starts so that they work without a
// display: --version and --help (also -h) print to out and give exit code 0. nullopt: start the
// window.
std::optional<int> HandleInfoOptions(int argc, const char* const* argv, std::ostream& out);

// Before the toolkit starts, so that a mistyped option is told without a display: any argument
// that is none of the toolkit's own options (-platform, -style, ...) is refused with a message
// on err and exit code 2; nullopt when all are the toolkit's.
std::optional<int> RefuseUnknownArguments(int argc, const char* const* argv, std::ostream& err);

// What is left after the toolkit took its own options (-platform, -style, ...): any argument is
// refused with a message on err and exit code 2; nullopt when none is left.
std::optional<int> RefuseOtherArguments(int argc, const char* const* argv, std::ostream& err);

}  // namespace ionlog::app
