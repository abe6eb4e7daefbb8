/*
 * POSIX side of SpoolFile: a write-only descriptor opened in append mode and held for the object's
 * life, writes that loop until every byte is taken, truncation in place, and replacement of a
 * whole file by writing a sibling path ending in ".new" and renaming it over the target.
 */
#include "broker/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ionlog::broker {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// write may take fewer bytes than asked, so the loop goes on with the rest; a call interrupted by
// a signal (EINTR) is tried again.
void WriteAll(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot write the spool", path);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

SpoolFile::SpoolFile(const std::filesystem::path& path) : path_(path) {
  handle_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (handle_ < 0) ThrowErrno("cannot open the spool", path_);
}

SpoolFile::~SpoolFile() {
  ::close(static_cast<int>(handle_));
}

void SpoolFile::Append(std::string_view bytes) {
  WriteAll(static_cast<int>(handle_), bytes, path_);
}

void SpoolFile::Empty() {
  if (::ftruncate(static_cast<int>(handle_), 0) != 0) ThrowErrno("cannot empty the spool", path_);
}

void SpoolFile::Replace(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path temp = path.string() + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) ThrowErrno("cannot write the spool", temp);
  try {
    WriteAll(fd, bytes, temp);
  } catch (...) {
    ::close(fd);
    // The descriptor is closed before the error goes on, so a failed write leaks none.
    throw;
  }
  if (::close(fd) != 0) ThrowErrno("cannot write the spool", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("cannot replace the spool", path);
}

}  // namespace ionlog::broker
