#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "settings/file_error.h"
#include "table/replace_file.h"

namespace ionlog::settings {

// Replaces (or creates) the file at `path` with exactly `bytes`, synced, as table/replace_file.h
// tells. Throws FileError "Unable to create file "<path>"" on any failure, the target intact.
inline void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes) {
  try {
    table::ReplaceFileContents(path, bytes, table::Durability::kSynced);
  } catch (const table::ReplaceError&) {
    throw UnableToCreateFile(path);
  }
}

// Reads the whole file. Returns false when no file exists at `path`; throws FileError
// "Unable to open file "<path>"" when one exists but cannot be read (no right, a folder, ...).
bool ReadFileContents(const std::filesystem::path& path, std::string& bytes);

}  // namespace ionlog::settings
