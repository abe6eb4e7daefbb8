#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ionlog::device {

// The serial ports the system reports, by port name such as ttyS0 or ttyUSB0, in no particular
// order. This is the one place that asks the operating system; a Windows build would read the
// registry's serial-port map here.
std::vector<std::string> SystemPortNames();

// The Linux enumeration behind SystemPortNames, on any copy of /sys/class/tty: the entries whose
// device has a driver. A UART port whose "type" reads 0 is left out: the legacy driver registers
// every possible port whether or not a chip is there.
std::vector<std::string> TtyPortNames(const std::filesystem::path& sysClassTty);

// Everything the user may pick: SystemPortNames() plus VirtualPortNames(), sorted by
// SortPortNames (length, then alphabetically; no duplicates). Each name opens with SerialPort.
std::vector<std::string> AvailablePortNames();

}  // namespace ionlog::device
