/*
 * Maps a port name to its Linux device file, preferring a link in the virtual-port folder over
 * /dev.
 */
#include "device/serial/port_path.h"

#include <stdexcept>
#include <system_error>

#include "device/serial/virtual_port_folder.h"

namespace ionlog::device {

std::filesystem::path ResolvePortPath(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw std::invalid_argument("Invalid port name: \"" + name + "\"");
  }
  // A symlink there wins over a /dev entry of the same name. If the link cannot be checked,
  // is_symlink reports false and the name falls through to /dev.
  if (auto folder = TrustedVirtualPortFolder()) {
    std::filesystem::path link = *folder / name;
    std::error_code ec;
    if (std::filesystem::is_symlink(link, ec)) return link;
  }
  return std::filesystem::path("/dev") / name;
}

}  // namespace ionlog::device
