#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ionlog::broker {

// The few system calls of the spool: a file kept open for appending, and the replacement of a
// whole file. Every failure throws std::system_error naming what failed and the path.
class SpoolFile {
 public:
  // Opens path for appending, created when missing.
  explicit SpoolFile(const std::filesystem::path& path);
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Adds bytes at the end; handed to the system (not cached in the process) when this returns.
  void Append(std::string_view bytes);
  // Cuts the file to nothing.
  void Empty();

  // Puts a new file holding bytes in the place of path through a rename, so that a crash
  // leaves the old file or the new one, whole. No SpoolFile may hold path meanwhile.
  static void Replace(const std::filesystem::path& path, std::string_view bytes);

 private:
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;  // a descriptor, or a Windows handle
};

}  // namespace ionlog::broker
