#pragma once

#include <string>
#include <vector>

namespace ionlog::device {

// The serial ports the system reports (Qt's port enumeration, by port name such as ttyS0 or
// ttyUSB0), in the system's order.
std::vector<std::string> SystemPortNames();

// Everything the user may pick: SystemPortNames() plus VirtualPortNames(), sorted by
// SortPortNames (length, then alphabetically; no duplicates). Each name opens with SerialPort.
std::vector<std::string> AvailablePortNames();

}  // namespace ionlog::device
