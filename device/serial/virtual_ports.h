#pragma once

#include <string>
#include <vector>

namespace ionlog::device {

// The names of the symbolic links in the trusted virtual-port folder whose targets are character
// devices (a simulated meter's pseudo-terminal, for instance), in no particular order. Empty
// when the folder is missing or not trusted (see TrustedVirtualPortFolder).
std::vector<std::string> VirtualPortNames();

}  // namespace ionlog::device
