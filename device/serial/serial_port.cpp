/*
 * Implements SerialPort on POSIX. The constructor opens the resolved path non-blocking and holds
 * it exclusively. The ByteLink calls wait with poll against per-call deadlines. Received bytes
 * pass through a 256-byte read-ahead buffer that ReceiveByte fills and ReceiveBlock drains first;
 * Purge empties both that buffer and the kernel queues. A read, write or poll that shows the
 * device gone sets lost_, and a failing receive sleeps out its deadline. Error texts come from the
 * C locale, so they are English.
 */
#include "device/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <thread>

#include "device/serial/port_path.h"

namespace ionlog::device {

namespace {

// This is the total budget for one SendBlock call, however many partial writes it takes.
constexpr int kSendGiveUpMs = 30000;

std::int64_t NowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// Failing waits use this to still take their full time limit.
void SleepUntil(std::int64_t deadline_ms) {
  std::int64_t remaining = deadline_ms - NowMs();
  if (remaining > 0) std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
}

// The termios code of a standard line speed, or B0 when there is none.
speed_t SpeedCode(int speed) {
  struct Entry {
    int speed;
    speed_t code;
  };
  static constexpr Entry kSpeeds[] = {
      {1200, B1200},     {2400, B2400},       {4800, B4800},       {9600, B9600},
      {19200, B19200},   {38400, B38400},     {57600, B57600},     {115200, B115200},
      {230400, B230400}, {460800, B460800},   {500000, B500000},   {576000, B576000},
      {921600, B921600}, {1000000, B1000000}, {1500000, B1500000}, {2000000, B2000000},
  };
  // A speed not in the table, such as 300, gives B0, which Configure reports as EINVAL.
  for (const Entry& e : kSpeeds) {
    if (e.speed == speed) return e.code;
  }
  return B0;
}

std::string ErrorText(int error) {
  return EnglishErrorText(error);
}

// A read or write error that means the line is gone, not merely busy.
bool IsLineGone(int error) {
  // EAGAIN, EWOULDBLOCK and EINTR mean try again. Any other errno ends the line.
  return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

}  // namespace

std::string EnglishErrorText(int error) {
  // The C locale's texts are the system's own English ones.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // The C locale is created once and kept for the process. If creating it fails, the current
  // locale's text is used.
  if (c_locale == static_cast<locale_t>(0)) return std::strerror(error);
  return ::strerror_l(error, c_locale);
}

namespace {

std::filesystem::path PortPathOrThrow(const std::string& name) {
  try {
    return ResolvePortPath(name);
  } catch (const std::invalid_argument& e) {
    // This turns a name error into a SerialPortError with EINVAL, so the constructor throws only
    // that type.
    throw SerialPortError(e.what(), EINVAL, "Invalid port name");
  }
}

}  // namespace

SerialPort::SerialPort(const std::string& name) : path_(PortPathOrThrow(name)) {
  // O_NONBLOCK lets reads and writes return at once, with poll doing the waiting. O_NOCTTY keeps
  // the port from becoming the controlling terminal.
  fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    throw SerialPortError("Cannot open port " + name + " (" + path_.string() +
                              "): " + ErrorText(error),
                          error, ErrorText(error));
  }
  // fail closes the descriptor itself because the destructor does not run when a constructor
  // throws.
  auto fail = [&](int error, const std::string& why) {
    ::close(fd_);
    fd_ = -1;
    throw SerialPortError("Cannot open port " + name + " (" + path_.string() + "): " + why, error,
                          why);
  };
  struct stat st {};
  // This rejects a regular file or directory given by absolute path.
  if (::fstat(fd_, &st) != 0 || !S_ISCHR(st.st_mode)) fail(ENOTTY, "Not a serial device");
  // The lock catches a second open even where TIOCEXCL does not apply (a privileged process).
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    // Held by another program: said the way the system says it of a port opened exclusively.
    const int error = errno == EWOULDBLOCK ? EBUSY : errno;
    // An EWOULDBLOCK from flock has already become EBUSY here.
    fail(error, ErrorText(error));
  }
  ::ioctl(fd_, TIOCEXCL);
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

int SerialPort::Configure(int speed) {
  // Reset so that LastError reflects only this call.
  last_error_ = 0;
  termios t{};
  speed_t code = SpeedCode(speed);
  if (code == B0) {
    last_error_ = EINVAL;
  } else if (::tcgetattr(fd_, &t) != 0) {
    last_error_ = errno;
  } else {
    ::cfmakeraw(&t);
    // On top of cfmakeraw, this forces one stop bit and no hardware flow control. CLOCAL ignores
    // the modem status lines, and CREAD enables the receiver.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero, read returns at once with whatever is queued; all waiting is left to
    // poll.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, code);
    ::cfsetospeed(&t, code);
    termios applied{};
    // tcsetattr succeeds when any part was applied, so the result is read back.
    if (::tcsetattr(fd_, TCSANOW, &t) != 0 || ::tcgetattr(fd_, &applied) != 0) {
      last_error_ = errno;
    } else if (::cfgetospeed(&applied) != code || (applied.c_cflag & CSIZE) != CS8 ||
               (applied.c_cflag & (PARENB | CSTOPB | CRTSCTS)) != 0) {
      // The driver took the call but applied a different speed or framing.
      last_error_ = EINVAL;
    }
  }
  if (last_error_ == 0) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    // TIOCMBIS raises DTR and RTS without touching the other modem bits.
    if (::ioctl(fd_, TIOCMBIS, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
      last_error_ = errno;
    }
  }
  return last_error_;
}

void SerialPort::Purge() {
  ::tcflush(fd_, TCIOFLUSH);
  // Read-ahead bytes were already taken from the kernel, so tcflush alone would still hand them
  // out.
  ahead_begin_ = ahead_end_ = 0;
}

void SerialPort::SendBlock(std::span<const std::uint8_t> bytes) {
  std::int64_t deadline = NowMs() + kSendGiveUpMs;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // An interrupted write is retried at once, without waiting.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lost_ = true;
      return;
    }
    // A zero write or EAGAIN means the output queue is full; poll waits for room until the shared
    // deadline.
    std::int64_t remaining = deadline - NowMs();
    if (remaining <= 0) return;
    pollfd p{fd_, POLLOUT, 0};
    // A poll error other than EINTR ends the send without reporting.
    if (::poll(&p, 1, static_cast<int>(remaining)) < 0 && errno != EINTR) return;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      lost_ = true;
      return;
    }
  }
}

void SerialPort::SendByte(std::uint8_t byte) {
  SendBlock(std::span<const std::uint8_t>(&byte, 1));
}

bool SerialPort::WaitReadable(std::int64_t deadline_ms) {
  for (;;) {
    // Polls at least once, so bytes already queued count even with no time left.
    std::int64_t remaining = std::max<std::int64_t>(0, deadline_ms - NowMs());
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(remaining));
    // An interrupted poll is retried while time remains. With no time left, it counts as a
    // timeout.
    if (r < 0 && errno == EINTR && remaining > 0) continue;
    if (r == 0 || r < 0) {
      // A failing poll still sleeps out the deadline, so a caller that retries at once cannot
      // spin.
      if (r < 0) SleepUntil(deadline_ms);
      return false;
    }
    if ((p.revents & POLLIN) != 0) return true;
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) lost_ = true;
    // Readiness without POLLIN (error, hang-up or invalid descriptor) reads as silence until the
    // deadline.
    SleepUntil(deadline_ms);
    return false;
  }
}

std::uint8_t SerialPort::ReceiveByte(int timeout_ms) {
  std::int64_t deadline = NowMs() + timeout_ms;
  // The kernel is read only when the read-ahead is empty, taking up to 256 bytes at once.
  while (ahead_begin_ == ahead_end_) {
    if (!WaitReadable(deadline)) return 0;
    ssize_t n = ::read(fd_, read_ahead_.data(), read_ahead_.size());
    if (n > 0) {
      ahead_begin_ = 0;
      ahead_end_ = static_cast<std::size_t>(n);
    } else if (n == 0 || IsLineGone(errno)) {
      // A line that is gone reads as silence for the whole time limit.
      lost_ = true;
      SleepUntil(deadline);
      return 0;
    }
  }
  // For example, a read of 5 bytes sets begin 0 and end 5. This call returns byte 0, and the next
  // four calls return bytes 1 to 4 with no system call.
  return read_ahead_[ahead_begin_++];
}

std::size_t SerialPort::ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) {
  std::int64_t deadline = NowMs() + timeout_ms;
  // Read-ahead bytes go first so order is kept. For example, with 3 queued and a 31-byte buffer,
  // got is 3 and the loop reads up to 28 more.
  std::size_t got = std::min(buffer.size(), ahead_end_ - ahead_begin_);
  std::copy_n(read_ahead_.begin() + static_cast<std::ptrdiff_t>(ahead_begin_), got, buffer.begin());
  ahead_begin_ += got;
  // Reads straight into the buffer, never more than asked: bytes beyond it stay queued.
  while (got < buffer.size()) {
    if (!WaitReadable(deadline)) break;
    ssize_t n = ::read(fd_, buffer.data() + got, buffer.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || IsLineGone(errno)) {
      lost_ = true;
      SleepUntil(deadline);
      break;
    }
  }
  // The count falls short of buffer.size() after a timeout or a lost line.
  return got;
}

}  // namespace ionlog::device
