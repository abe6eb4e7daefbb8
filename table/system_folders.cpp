/*
 * Finds the folders a new table can go in on a POSIX system. It reads the executable's folder from
 * the /proc/self/exe link and the documents folder from the XDG settings. It also checks whether a
 * folder is writable and whether it sits in a system location. Errors are caught through
 * error_code, so each function answers with an empty path or false instead of throwing.
 */
#include "table/system_folders.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace ionlog::table {

std::filesystem::path ExecutableFolder() {
  std::error_code error;
  // When the link cannot be read, the error is ignored and read_symlink returns an empty path,
  // whose parent_path is empty too, which the header calls "cannot tell".
  return std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
}

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code error;
  // is_directory goes first, so a missing path or a plain file is false before access is asked
  // about write permission.
  return std::filesystem::is_directory(folder, error) && ::access(folder.c_str(), W_OK) == 0;
}

bool IsSystemLocation(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::weakly_canonical(folder, error);
  // weakly_canonical resolves links in the part that exists, so a link into /usr counts as system;
  // on error the path is only normalized lexically.
  if (error) real = folder.lexically_normal();
  auto part = real.begin();
  // Only an absolute path with a first component qualifies: "/usr/local" gives "/", "usr"; "/"
  // alone or a relative path is false.
  if (part == real.end() || *part != "/" || ++part == real.end()) return false;
  const std::string top = part->string();
  return top == "usr" || top == "opt" || top == "bin" || top == "sbin" || top == "etc" ||
         top == "var" || top.starts_with("lib");
}

// The XDG documents folder: $XDG_DOCUMENTS_DIR, the user-dirs file, or ~/Documents.
std::filesystem::path DocumentsFolder() {
  if (const char* dir = std::getenv("XDG_DOCUMENTS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  const char* homeVariable = std::getenv("HOME");
  const std::string home = homeVariable != nullptr ? homeVariable : "";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path configFolder = config != nullptr && *config != '\0'
                                                 ? std::filesystem::path(config)
                                                 : std::filesystem::path(home) / ".config";
  std::ifstream dirs(configFolder / "user-dirs.dirs");
  for (std::string line; std::getline(dirs, line);) {
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
    if (!line.starts_with(kKey) || line.back() != '"') continue;
    std::string value = line.substr(kKey.size(), line.size() - kKey.size() - 1);
    // "$HOME/Documents" becomes home + "/Documents"; 5 is the length of "$HOME".
    if (value.starts_with("$HOME")) value.replace(0, 5, home);
    // A value naming home itself, with or without a trailing slash, is skipped, leaving later
    // lines or ~/Documents.
    if (!value.empty() && value != home && value != home + "/") return value;
  }
  return std::filesystem::path(home) / "Documents";
}

}  // namespace ionlog::table
