#include "device/serial/virtual_ports.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "device/serial/virtual_port_folder.h"

namespace ionlog::device {

std::vector<std::string> VirtualPortNames() {
  std::vector<std::string> names;
  auto folder = TrustedVirtualPortFolder();
  if (!folder) return names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*folder, ec)) {
    std::error_code link_ec;
    if (!entry.is_symlink(link_ec)) continue;
    struct stat st {};
    // stat follows the link: a dangling link or one to anything but a device is left out.
    if (::stat(entry.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

}  // namespace ionlog::device
