/*
 * Builds the two FileError messages the user sees, with the path quoted as path.string() renders
 * it.
 */
#include "settings/file_error.h"

namespace ionlog::settings {

FileError UnableToOpenFile(const std::filesystem::path& path) {
  return FileError("Unable to open file \"" + path.string() + "\"");
}

FileError UnableToCreateFile(const std::filesystem::path& path) {
  return FileError("Unable to create file \"" + path.string() + "\"");
}

}  // namespace ionlog::settings
