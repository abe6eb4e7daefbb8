/*
 * Finds the per-user folder for virtual-port links, checks it before use and creates it on demand.
 * EnsureVirtualPortFolder creates the folders and then hands the decision to the same trust check
 * that TrustedVirtualPortFolder applies.
 */
#include "device/serial/virtual_port_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ionlog::device {

std::filesystem::path VirtualPortFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    return std::filesystem::path(runtime) / "ionlog" / "ports";
  }
  return std::filesystem::path("/tmp") / ("ionlog-" + std::to_string(getuid())) / "ports";
}

namespace {

bool IsTrustedDir(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link put in place of the folder fails S_ISDIR.
  if (lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> TrustedVirtualPortFolder() {
  std::filesystem::path dir = VirtualPortFolder();
  // The parent is checked too: whoever controls it could swap the folder.
  if (!IsTrustedDir(dir) || !IsTrustedDir(dir.parent_path())) return std::nullopt;
  return dir;
}

std::optional<std::filesystem::path> EnsureVirtualPortFolder() {
  std::filesystem::path dir = VirtualPortFolder();
  // mkdir results are ignored; an existing folder keeps its owner and mode, and the trust check
  // below decides whether it is used.
  mkdir(dir.parent_path().c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  return TrustedVirtualPortFolder();
}

}  // namespace ionlog::device
