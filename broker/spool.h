#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "broker/spool_file.h"

namespace ionlog::broker {

// The rows the broker has not acknowledged yet, kept in a file so that a crash or a power cut
// loses none: one payload a line, appended before the row is published and dropped once
// acknowledged. A row acknowledged just before a crash may be sent again; none is ever skipped.
class Spool {
 public:
  // The spool beside a table: its name with ".spool" in place of the extension.
  static std::filesystem::path PathFor(const std::filesystem::path& table);

  // Opens (creates) the file and takes over the rows left in it; a last line cut short by a
  // crash is dropped. Throws std::system_error when the file cannot be used.
  explicit Spool(std::filesystem::path path);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  // Adds a row at the end; it is on disk when this returns. Throws std::system_error.
  void Append(const std::string& line);
  // The rows not yet acknowledged, oldest first.
  const std::deque<std::string>& Pending() const { return pending_; }
  // The oldest count rows were acknowledged.
  void DropFront(std::size_t count);

 private:
  void Rewrite();
  SpoolFile& File();

  std::filesystem::path path_;
  std::optional<SpoolFile> file_;
  std::deque<std::string> pending_;
  std::size_t droppedSinceRewrite_ = 0;
};

}  // namespace ionlog::broker
