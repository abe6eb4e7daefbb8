#include "device/serial/port_path.h"

#include <stdexcept>

namespace ionlog::device {

// COMn and every other name the port list gives open through the device namespace, which also
// reaches COM10 and above; a name already in that namespace is taken as it is.
std::filesystem::path ResolvePortPath(const std::string& name) {
  if (name.starts_with("\\\\.\\")) return std::filesystem::path(name);
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("\\/:") != std::string::npos) {
    throw std::invalid_argument("Invalid port name: \"" + name + "\"");
  }
  return std::filesystem::path("\\\\.\\" + name);
}

}  // namespace ionlog::device
