/*
 * Publishes a pseudo-terminal under a name in the virtual-port folder by creating a symbolic link,
 * and pairs each link with an exclusive flock on a hidden lock file so that a live simulator can
 * be told from a stale link. The constructor checks the name and the folder, then either claims
 * the given name, replacing a stale symlink through a temporary link and rename, or probes SIM1
 * upward for the first name with no entry and a free lock. The destructor removes the link only
 * while it still points to the target, then removes the lock file.
 */
#include "sim/port_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "device/serial/virtual_port_folder.h"

namespace ionlog::sim {

namespace {

constexpr int kMaxAutomaticNumber = 999;

std::filesystem::path LockPathFor(const std::filesystem::path& folder, const std::string& name) {
  // For name SIM3 the lock file is .SIM3.lock; since PortNameProblem rejects a leading dot, no
  // port name can collide with a lock file.
  return folder / ("." + name + ".lock");
}

std::string ErrnoText(int error) {
  return std::generic_category().message(error);
}

// Locks name's lock file; an empty descriptor when another process holds it.
FileDescriptor LockName(const std::filesystem::path& lock_path) {
  // Repeats until the lock is held on the file that is currently at lock_path; losing the race
  // described below just reopens and relocks.
  for (;;) {
    // O_NOFOLLOW refuses a symbolic link sitting at the lock path, and O_CREAT makes the file when
    // it is absent.
    FileDescriptor fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      throw PortLinkError("cannot create " + lock_path.string() + ": " + ErrnoText(errno));
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      // EWOULDBLOCK means another process holds the lock, and the empty descriptor tells the
      // caller the name is taken.
      if (errno == EWOULDBLOCK) return {};
      throw PortLinkError("cannot lock " + lock_path.string() + ": " + ErrnoText(errno));
    }
    // The previous holder may have removed the file between our open and our lock: only a lock
    // on the file that is still in the folder counts.
    struct stat held {
    }, current{};
    if (::fstat(fd.get(), &held) == 0 && ::lstat(lock_path.c_str(), &current) == 0 &&
        held.st_dev == current.st_dev && held.st_ino == current.st_ino) {
      return fd;
    }
  }
}

std::optional<struct stat> Lstat(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

std::string PortNameProblem(std::string_view name) {
  if (name.empty()) return "the port name is empty";
  // Rejecting '/', ".." and a leading dot keeps the link inside the folder and clear of the hidden
  // .NAME.lock and .NAME.new files.
  if (name.find('/') != std::string_view::npos) return "a port name may not contain '/'";
  if (name.find("..") != std::string_view::npos) return "a port name may not contain \"..\"";
  if (name.front() == '.') return "a port name may not start with '.'";
  return {};
}

PortLink::PortLink(const std::filesystem::path& target, std::string_view name) : target_(target) {
  // An empty name selects automatic naming, so it is checked only when one is given.
  if (!name.empty()) {
    if (std::string problem = PortNameProblem(name); !problem.empty()) throw PortLinkError(problem);
  }
  std::optional<std::filesystem::path> folder = device::EnsureVirtualPortFolder();
  if (!folder) {
    throw PortLinkError("the virtual-port folder " + device::VirtualPortFolder().string() +
                        " is not usable: it must be a folder of yours that nobody else can write");
  }

  if (!name.empty()) {
    name_ = std::string(name);
    link_ = *folder / name_;
    lock_path_ = LockPathFor(*folder, name_);
    // The lock is taken before the existing entry is examined, so a second simulator asking for
    // the same name fails here instead of replacing a live link.
    lock_ = LockName(lock_path_);
    if (!lock_.valid()) {
      throw PortLinkError("port name " + name_ + " is in use by another simulated meter");
    }
    std::optional<struct stat> existing = Lstat(link_);
    // Anything that is not a symbolic link is left in place, and the lock file just created is
    // removed before throwing.
    if (existing && !S_ISLNK(existing->st_mode)) {
      ::unlink(lock_path_.c_str());
      throw PortLinkError(link_.string() + " exists and is not a symbolic link; not replacing it");
    }
    // The old link, if any, belonged to a simulator that has gone: swap it in one step.
    std::filesystem::path temporary = *folder / ("." + name_ + ".new");
    ::unlink(temporary.c_str());
    // Creating the link under a temporary name and renaming it over the old one means the name
    // never goes missing in between; errno is saved before the cleanup unlinks can change it.
    if (::symlink(target_.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), link_.c_str()) != 0) {
      int error = errno;
      ::unlink(temporary.c_str());
      ::unlink(lock_path_.c_str());
      throw PortLinkError("cannot create " + link_.string() + ": " + ErrnoText(error));
    }
    return;
  }

  for (int n = 1; n <= kMaxAutomaticNumber; ++n) {
    std::string candidate = "SIM" + std::to_string(n);
    std::filesystem::path link = *folder / candidate;
    // In automatic mode any existing entry, stale or live, is skipped; only a given name replaces
    // a stale link.
    if (Lstat(link)) continue;
    std::filesystem::path lock_path = LockPathFor(*folder, candidate);
    FileDescriptor lock = LockName(lock_path);
    if (!lock.valid()) continue;
    if (::symlink(target_.c_str(), link.c_str()) != 0) {
      int error = errno;
      ::unlink(lock_path.c_str());
      // EEXIST means another process created the link between the lstat and the symlink, so the
      // next number is tried.
      if (error == EEXIST) continue;
      throw PortLinkError("cannot create " + link.string() + ": " + ErrnoText(error));
    }
    name_ = candidate;
    link_ = link;
    lock_path_ = lock_path;
    lock_ = std::move(lock);
    return;
  }
  throw PortLinkError("no free port name SIM1..SIM" + std::to_string(kMaxAutomaticNumber) + " in " +
                      folder->string());
}

PortLink::~PortLink() {
  std::error_code ec;
  // Comparing the link's target leaves alone a link that has since been replaced; ec is set when
  // the link is missing or is not a symbolic link.
  if (std::filesystem::read_symlink(link_, ec) == target_ && !ec) ::unlink(link_.c_str());
  ::unlink(lock_path_.c_str());
}

}  // namespace ionlog::sim
