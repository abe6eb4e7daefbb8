#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "device/serial/byte_link.h"

namespace ionlog::device {

#ifdef _WIN32
class CommCalls;
#endif

// A port that cannot be opened (missing, not a character device, or held by someone else).
class SerialPortError : public std::runtime_error {
 public:
  explicit SerialPortError(const std::string& message)
      : std::runtime_error(message), reason_(message) {}
  SerialPortError(const std::string& message, int error, std::string reason)
      : std::runtime_error(message), error_(error), reason_(std::move(reason)) {}

  // The errno-style cause (0 when there is none) and the reason in English, whatever the
  // user's locale, for the user to read ("Permission denied").
  int Error() const { return error_; }
  const std::string& Reason() const { return reason_; }

 private:
  int error_ = 0;
  std::string reason_;
};

// The system's text for an errno value, in English whatever the locale.
std::string EnglishErrorText(int error);

// A serial line opened by name (see ResolvePortPath), blocking with poll time limits. The open
// is exclusive: TIOCEXCL keeps other opens out, an advisory flock also catches opens by the same
// user in this or another process. Closed when the object goes away. On Windows the line is a
// non-overlapped handle opened with no sharing, its time limits set per call.
//
// A call that fails (a device error, a time limit the line refuses) never returns sooner than
// its time limit: a receive then reads as silence until its limit, so callers that retry at
// once cannot spin.
class SerialPort : public ByteLink {
 public:
  // Throws SerialPortError, also for a malformed name.
  explicit SerialPort(const std::string& name);
#ifdef _WIN32
  // A line already open, its calls made through calls (tests script a failing line so).
  explicit SerialPort(std::unique_ptr<CommCalls> calls);
#endif
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Applies the settings immediately (TCSANOW): nothing queued is flushed, because the notebook
  // download reconfigures while a record may already be on its way. Modem-line ioctls failing
  // with ENOTTY/EINVAL (pseudo-terminals have no modem lines) are not errors.
  int Configure(int speed) override;
  void Purge() override;
  void SendBlock(std::span<const std::uint8_t> bytes) override;
  void SendByte(std::uint8_t byte) override;
  std::uint8_t ReceiveByte(int timeout_ms) override;
  std::size_t ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) override;
  // The line reported a hang-up or an I/O error (adapter unplugged, the other end closed); on
  // Windows, a call failed with one of the errors of a removed device (IsLostLineError).
  bool Lost() const override { return lost_; }

  // The errno-style status of the last Configure (0 when it succeeded).
  int LastError() const { return last_error_; }
  const std::filesystem::path& Path() const { return path_; }

 private:
  // Waits until the descriptor is readable or the deadline passes; false on timeout. A line that
  // reports an error or hang-up is treated as silent until the deadline, so callers that retry
  // at once cannot spin.
  bool WaitReadable(std::int64_t deadline_ms);
  // Reads what is available into the read-ahead buffer; false when nothing could be read.
  bool FillReadAhead();

  std::filesystem::path path_;
#ifdef _WIN32
  // Reads the error of the call that just failed; an error of a removed device loses the line.
  void Failed();
  // Asks the line for its state; a line whose device is gone says so here.
  void Probe();

  std::unique_ptr<CommCalls> calls_;  // the calls on the line's handle
  int timeouts_ms_ = -1;  // the read limit last given to the line, -1 when unknown
#endif
  int fd_ = -1;
  int last_error_ = 0;
  bool lost_ = false;
  std::array<std::uint8_t, 256> read_ahead_{};
  std::size_t ahead_begin_ = 0;
  std::size_t ahead_end_ = 0;
};

}  // namespace ionlog::device
