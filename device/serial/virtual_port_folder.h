#pragma once

#include <filesystem>
#include <optional>

namespace ionlog::device {

// The folder where simulated meters (and other virtual ports) publish symbolic links to their
// pseudo-terminals: $XDG_RUNTIME_DIR/ionlog/ports, or /tmp/ionlog-<uid>/ports when that variable
// is unset or empty. Returns the path whether or not it exists.
std::filesystem::path VirtualPortFolder();

// The folder, when it exists, belongs to this user and is not writable by group or others;
// anything else may have been planted by another user and is ignored.
std::optional<std::filesystem::path> TrustedVirtualPortFolder();

// Creates the folder (and its parent) with mode 0700 if missing; returns it when trusted.
std::optional<std::filesystem::path> EnsureVirtualPortFolder();

}  // namespace ionlog::device
