#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "table/replace_file.h"

namespace ionlog::exporting {

// An export file written in pieces, replacing its target only when complete and synced: the
// file replacement of table/replace_file.h, with every failure thrown as FileError
// "Unable to create file "<path>"".
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::filesystem::path& path);

  // The temporary file, for writers that open files by name themselves; what they write there
  // is committed like the pieces. Write is not used afterwards.
  const std::filesystem::path& TempPath();

  // Appends bytes (buffered, so small pieces are cheap).
  void Write(std::string_view bytes);

  // Brings the file to disk and puts it in the target's place.
  void Commit();

  // The error every failure throws.
  [[noreturn]] void Fail() const;

 private:
  std::filesystem::path path_;
  std::optional<table::FileReplacement> file_;
};

}  // namespace ionlog::exporting
