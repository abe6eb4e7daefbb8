#pragma once

#include <filesystem>
#include <string>

namespace ionlog::device {

// The device file a port name stands for: an absolute path as it is; a name that is a symbolic
// link in the trusted virtual-port folder, that link (opening it opens its target); any other
// name, /dev/NAME. Throws std::invalid_argument for an empty relative name, one containing '/',
// or "." / ".." (the name must not escape /dev or the folder).
std::filesystem::path ResolvePortPath(const std::string& name);

}  // namespace ionlog::device
