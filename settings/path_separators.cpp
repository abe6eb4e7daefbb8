/*
 * Copies the path and turns each '/' or '\\' into kDirSeparator, leaving other characters alone.
 */
#include "settings/path_separators.h"

namespace ionlog::settings {

std::string ToPlatformSeparators(std::string_view path) {
  std::string result(path);
  for (char& c : result) {
    if (IsDirSeparator(c)) c = kDirSeparator;
  }
  return result;
}

}  // namespace ionlog::settings
