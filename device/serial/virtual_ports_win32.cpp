#include "device/serial/virtual_ports.h"

namespace ionlog::device {

// Windows has no virtual-port folder: simulated meters appear as COM ports of their own.
std::vector<std::string> VirtualPortNames() {
  return {};
}

}  // namespace ionlog::device
