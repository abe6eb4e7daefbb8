#pragma once

#include <filesystem>
#include <string_view>

namespace ionlog::settings {

// Replaces (or creates) the file at `path` with exactly `bytes`. The bytes go to a temporary file
// in the same folder, are flushed to disk and then renamed over the target, so a crash leaves
// either the old file or the new one, never a half-written one. A symbolic link is written
// through to its target. An existing file keeps its permission bits; a read-only file is not
// replaced. Throws FileError "Unable to create file "<path>"" on any failure, the target intact.
void ReplaceFileContents(const std::filesystem::path& path, std::string_view bytes);

// Reads the whole file. Returns false when no file exists at `path`; throws FileError
// "Unable to open file "<path>"" when one exists but cannot be read (no right, a folder, ...).
bool ReadFileContents(const std::filesystem::path& path, std::string& bytes);

}  // namespace ionlog::settings
