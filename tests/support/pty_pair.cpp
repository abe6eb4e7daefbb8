/*
 * Holds the master end of a pseudo-terminal. The constructor opens and unlocks it and records the
 * slave's path, Write and Read move bytes through it, and CloseMaster, also run by the destructor,
 * hangs up the slave. O_NOCTTY keeps it from becoming the test's controlling terminal.
 */
#include "tests/support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace ionlog::test {

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    if (master_ >= 0) ::close(master_);
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  // The path is copied at once because ptsname returns shared static storage.
  slave_path_ = ptsname(master_);
}

PtyPair::~PtyPair() {
  CloseMaster();
}

void PtyPair::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pty write failed");
    // Short writes resume where they stopped. A zero or failing write throws.
    done += static_cast<std::size_t>(n);
  }
}

std::vector<std::uint8_t> PtyPair::Read(std::size_t want, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::uint8_t> got;
  while (got.size() < want) {
    // The time left is worked out again on each pass, so the whole read stays within timeout_ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    // A timeout, a poll failure or a wakeup without readable data ends the read with what came so
    // far.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0 || (p.revents & POLLIN) == 0) break;
    std::uint8_t buffer[256];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    // Reads come in chunks of up to 256 bytes, so more than want may return: with want 3 and 5
    // bytes waiting, all 5 come back.
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

termios PtyPair::SlaveSettings() const {
  termios t{};
  if (::tcgetattr(master_, &t) != 0) throw std::runtime_error("cannot read pty settings");
  return t;
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  // Setting -1 makes a second call do nothing.
  master_ = -1;
}

}  // namespace ionlog::test
