#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ionlog::exporting {

// A file written in pieces that replaces (or creates) its target only when complete: the pieces
// go to a new temporary file beside the target, which Commit syncs and renames over it. Until
// then the old file stays whole; a failed or abandoned write removes the temporary. A symbolic
// link is written through to its target; an existing file keeps its permission bits and a
// read-only one is not replaced. Every failure throws FileError "Unable to create file "<path>"".
class ReplacingFile {
 public:
  explicit ReplacingFile(const std::filesystem::path& path);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // The temporary file, for writers that open files by name themselves; what they write there
  // is committed like the pieces.
  const std::filesystem::path& TempPath() const { return temp_; }

  // Appends bytes (buffered, so small pieces are cheap).
  void Write(std::string_view bytes);

  // Brings the file to disk and puts it in the target's place.
  void Commit();

  // The error every failure throws.
  [[noreturn]] void Fail();

 private:
  void Flush();

  std::filesystem::path path_;    // as the caller named it, for messages
  std::filesystem::path target_;  // the file replaced: path_ with a link resolved
  std::filesystem::path temp_;
  int fd_ = -1;
  bool keepMode_ = false;
  unsigned mode_ = 0;
  bool committed_ = false;
  std::string buffer_;
};

}  // namespace ionlog::exporting
