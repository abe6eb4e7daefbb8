/*
 * POSIX form of the file device layer. PosixFileDevice wraps one descriptor and does positioned
 * reads and writes that loop until every byte is done, retrying when EINTR interrupts them. The
 * opening routines pass each new descriptor through Locked, which takes a non-blocking flock:
 * exclusive for read-write opens, shared for read-only ones. When the lock is refused, Locked
 * closes the descriptor and keeps errno for the caller. The remaining helpers serve replacing a
 * file by rename: they check the target, create the new file with O_EXCL, copy mode and owner,
 * rename, and sync the folder.
 */
#include "table/file_device.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ionlog::table {
namespace {

class PosixFileDevice : public FileDevice {
 public:
  explicit PosixFileDevice(int fd) : fd_(fd) {}
  ~PosixFileDevice() override { ::close(fd_); }
  PosixFileDevice(const PosixFileDevice&) = delete;
  PosixFileDevice& operator=(const PosixFileDevice&) = delete;

  std::size_t ReadAt(std::uint64_t offset, char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      // pread takes its own offset and leaves the descriptor's file position unmoved, so no seek
      // is needed between calls.
      const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero means end of file. The bytes read so far are returned, so a short count marks the end
      // or an error.
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  bool WriteAt(std::uint64_t offset, const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // An error other than EINTR fails the write, and so does a zero-byte write with bytes still
      // left, which keeps the loop from spinning.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::uint64_t Size() override {
    struct stat st {};
    // A failed fstat reports size 0.
    return ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  bool Truncate(std::uint64_t size) override {
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
  }

  bool Sync() override { return ::fsync(fd_) == 0; }

 private:
  int fd_;
};

// The lock lives with the open file description, so it ends when the descriptor closes.
std::unique_ptr<FileDevice> Locked(int fd, int lock) {
  if (fd < 0) return nullptr;
  // LOCK_NB makes a held lock fail at once instead of waiting for it.
  if (::flock(fd, lock | LOCK_NB) != 0) {
    // close may change errno, so the flock error is saved and restored for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return nullptr;
  }
  return std::make_unique<PosixFileDevice>(fd);
}

}  // namespace

std::unique_ptr<FileDevice> OpenFileDevice(const std::filesystem::path& path, OpenMode mode) {
  if (mode == OpenMode::kExclusive) {
    return Locked(::open(path.c_str(), O_RDWR | O_CLOEXEC), LOCK_EX);
  }
  return Locked(::open(path.c_str(), O_RDONLY | O_CLOEXEC), LOCK_SH);
}

std::unique_ptr<FileDevice> OpenFileForInspection(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixFileDevice>(fd);
}

std::filesystem::path ReplacementTarget(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(path, error)) return path;
  const auto target = std::filesystem::weakly_canonical(path, error);
  return error ? path : target;
}

bool CopyModeAndOwner(const std::filesystem::path& from, const std::filesystem::path& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) return false;
  // Only root may give a file away; a plain user keeps the group where it is one of theirs.
  if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0) (void)!::chown(to.c_str(), -1, st.st_gid);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits.
  return ::chmod(to.c_str(), st.st_mode & 07777) == 0;
}

std::unique_ptr<FileDevice> CreateFileDevice(const std::filesystem::path& path) {
  // Lock before truncating, so a file another instance holds is not emptied under it.
  auto device = Locked(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666), LOCK_EX);
  // On a failed truncate the device is dropped, which closes the descriptor and releases the lock.
  if (device && !device->Truncate(0)) return nullptr;
  return device;
}

void SyncFolder(const std::filesystem::path& folder) {
  // An empty folder means the current directory, which is what parent_path gives for a bare file
  // name.
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

bool MayReplace(const std::filesystem::path& target, bool& exists) {
  struct stat st {};
  exists = ::stat(target.c_str(), &st) == 0;
  // A stat failure other than a missing entry, such as EACCES on the folder, refuses the
  // replacement.
  if (!exists) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  return ::access(target.c_str(), W_OK) == 0;
}

std::unique_ptr<FileDevice> CreateNewFileDevice(const std::filesystem::path& path) {
  return Locked(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666), LOCK_EX);
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, bool durable) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The rename is an entry of the folder: it lasts once the folder is synced.
  if (durable) SyncFolder(to.parent_path());
  return true;
}

unsigned long CurrentProcessId() {
  return static_cast<unsigned long>(::getpid());
}

}  // namespace ionlog::table
