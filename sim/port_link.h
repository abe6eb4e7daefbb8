#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/file_descriptor.h"

namespace ionlog::sim {

class PortLinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why name cannot be a port name (empty, '/', "..", a leading dot), or an empty text.
std::string PortNameProblem(std::string_view name);

// A symbolic link in the virtual-port folder (device/serial/virtual_port_folder.h) that publishes a
// pseudo-terminal under a port name. While the object lives it holds an advisory lock on a
// hidden file beside the link (".NAME.lock"), so a link left behind by a simulator that died
// can be told from one in use; the lock goes with the process, however it ends.
class PortLink {
 public:
  // Publishes target as name; an empty name takes the first free SIM1, SIM2, ... (names with an
  // existing entry are skipped). A given name replaces a stale link of that name, but never a
  // name in use by a running simulator nor anything that is not a symbolic link.
  // Throws PortLinkError.
  PortLink(const std::filesystem::path& target, std::string_view name);
  // Removes the link (if it still points to target) and the lock file.
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;

  const std::string& Name() const { return name_; }
  const std::filesystem::path& LinkPath() const { return link_; }

 private:
  std::filesystem::path target_;
  std::string name_;
  std::filesystem::path link_;
  std::filesystem::path lock_path_;
  FileDescriptor lock_;
};

}  // namespace ionlog::sim
