#pragma once

#include <string>
#include <vector>

namespace ionlog::device {

// The serial ports the system reports (Qt's port enumeration, by port name such as ttyS0 or
// ttyUSB0), in the system's order. This is the one place that asks the operating system; a
// Windows build would read the registry's serial-port map here.
std::vector<std::string> SystemPortNames();

// Everything the user may pick: SystemPortNames() plus VirtualPortNames(), sorted by
// SortPortNames (length, then alphabetically; no duplicates). Each name opens with SerialPort.
std::vector<std::string> AvailablePortNames();

}  // namespace ionlog::device
