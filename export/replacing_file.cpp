#include "export/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "settings/file_error.h"

namespace ionlog::exporting {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 16;

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

ReplacingFile::ReplacingFile(const fs::path& path) : path_(path), target_(path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    target_ = fs::weakly_canonical(path, ec);
    if (ec) Fail();
  }
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode) || ::access(target_.c_str(), W_OK) != 0) Fail();
    keepMode_ = true;
    mode_ = existing.st_mode & 07777;
  }
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_;
    temp_ += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temp_.clear();
    Fail();
  }
  buffer_.reserve(kBufferSize);
}

ReplacingFile::~ReplacingFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacingFile::Fail() {
  throw settings::UnableToCreateFile(path_);
}

void ReplacingFile::Flush() {
  if (buffer_.empty()) return;
  if (fd_ < 0 || !WriteAll(fd_, buffer_)) Fail();
  buffer_.clear();
}

void ReplacingFile::Write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferSize) {
    Flush();
    if (bytes.size() >= kBufferSize) {
      if (fd_ < 0 || !WriteAll(fd_, bytes)) Fail();
      return;
    }
  }
  buffer_.append(bytes);
}

void ReplacingFile::Commit() {
  Flush();
  if (fd_ < 0) Fail();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail();
  // Reopened by name: a writer given TempPath may have written through its own descriptor.
  const int sync_fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  if (sync_fd < 0) Fail();
  bool ok = !keepMode_ || ::fchmod(sync_fd, mode_) == 0;
  ok = ::fsync(sync_fd) == 0 && ok;
  ok = ::close(sync_fd) == 0 && ok;
  if (!ok || ::rename(temp_.c_str(), target_.c_str()) != 0) Fail();
  committed_ = true;
  const fs::path folder = target_.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace ionlog::exporting
