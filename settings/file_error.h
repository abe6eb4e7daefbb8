#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace ionlog::settings {

// A file that cannot be read or written; what() is the text the error dialog shows.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Unable to open file "<path>"": an existing file that cannot be read.
FileError UnableToOpenFile(const std::filesystem::path& path);
// "Unable to create file "<path>"": a file that cannot be written.
FileError UnableToCreateFile(const std::filesystem::path& path);

}  // namespace ionlog::settings
