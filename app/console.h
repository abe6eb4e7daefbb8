#pragma once

namespace ionlog::app {

// A window program on Windows has no console of its own: when started from one with arguments
// (--version, --help, a mistake), its answers go to the console it was started from. Elsewhere
// it does nothing.
void UseParentConsole();

}  // namespace ionlog::app
