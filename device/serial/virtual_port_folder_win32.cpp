#include "device/serial/virtual_port_folder.h"

namespace ionlog::device {

// No virtual-port folder on Windows (see virtual_ports_win32.cpp).
std::filesystem::path VirtualPortFolder() {
  return {};
}

std::optional<std::filesystem::path> TrustedVirtualPortFolder() {
  return std::nullopt;
}

std::optional<std::filesystem::path> EnsureVirtualPortFolder() {
  return std::nullopt;
}

}  // namespace ionlog::device
