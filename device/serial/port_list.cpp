#include "device/serial/port_list.h"

#include <fstream>
#include <system_error>

#include "device/serial/port_order.h"
#include "device/serial/virtual_ports.h"

namespace ionlog::device {
namespace {

// The serial core's "type" attribute: 0 is PORT_UNKNOWN, a slot without a chip.
bool EmptyUartSlot(const std::filesystem::path& entry) {
  std::ifstream type(entry / "type");
  int code = -1;
  return type >> code && code == 0;
}

}  // namespace

std::vector<std::string> TtyPortNames(const std::filesystem::path& sysClassTty) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(sysClassTty, ec)) {
    std::error_code link_ec;
    // Consoles, pseudo-terminals and virtual terminals have no device with a driver.
    if (!std::filesystem::exists(entry.path() / "device" / "driver", link_ec)) continue;
    if (EmptyUartSlot(entry.path())) continue;
    names.push_back(entry.path().filename().string());
  }
  return names;
}

std::vector<std::string> SystemPortNames() {
  return TtyPortNames("/sys/class/tty");
}

std::vector<std::string> AvailablePortNames() {
  std::vector<std::string> names = SystemPortNames();
  std::vector<std::string> virtual_names = VirtualPortNames();
  names.insert(names.end(), virtual_names.begin(), virtual_names.end());
  SortPortNames(names);
  return names;
}

}  // namespace ionlog::device
