#include "device/serial/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "device/serial/comm_calls_win32.h"
#include "device/serial/port_path.h"

namespace ionlog::device {
namespace {

constexpr DWORD kSendGiveUpMs = 30000;

std::int64_t NowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

void SleepUntil(std::int64_t deadline_ms) {
  const std::int64_t remaining = deadline_ms - NowMs();
  if (remaining > 0) std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
}

// The calls on a handle this line opened, which it closes.
class HandleCalls : public CommCalls {
 public:
  explicit HandleCalls(HANDLE handle) : handle_(handle) {}
  ~HandleCalls() override { ::CloseHandle(handle_); }
  HandleCalls(const HandleCalls&) = delete;
  HandleCalls& operator=(const HandleCalls&) = delete;

  BOOL GetState(DCB& dcb) override { return ::GetCommState(handle_, &dcb); }
  BOOL SetState(DCB& dcb) override { return ::SetCommState(handle_, &dcb); }
  BOOL Escape(DWORD function) override { return ::EscapeCommFunction(handle_, function); }
  BOOL SetTimeouts(COMMTIMEOUTS& limits) override { return ::SetCommTimeouts(handle_, &limits); }
  BOOL Purge(DWORD flags) override { return ::PurgeComm(handle_, flags); }
  BOOL ClearError(DWORD& errors, COMSTAT& status) override {
    return ::ClearCommError(handle_, &errors, &status);
  }
  BOOL Read(void* buffer, DWORD size, DWORD& done) override {
    return ::ReadFile(handle_, buffer, size, &done, nullptr);
  }
  BOOL Write(const void* bytes, DWORD size, DWORD& done) override {
    return ::WriteFile(handle_, bytes, size, &done, nullptr);
  }
  DWORD LastError() override { return ::GetLastError(); }

 private:
  HANDLE handle_;
};

// The system's text for an error code, in English where the system has it, as UTF-8.
std::string ErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0) {
    n = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string out;
  if (n > 0) {
    while (n > 0 && (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L'.')) --n;
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0,
                                           nullptr, nullptr);
    out.resize(static_cast<std::size_t>(std::max(size, 0)));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr,
                          nullptr);
  }
  ::LocalFree(text);
  if (out.empty()) out = "error " + std::to_string(error);
  return out;
}

// The errno-style cause that the task's message is worded by: a COM port that another program
// holds answers "access denied".
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return EIO;
  }
}

std::filesystem::path PortPathOrThrow(const std::string& name) {
  try {
    return ResolvePortPath(name);
  } catch (const std::invalid_argument& e) {
    throw SerialPortError(e.what());
  }
}

}  // namespace

bool IsLostLineError(DWORD error) {
  switch (error) {
    // What the drivers of USB serial adapters answer once the adapter is pulled out:
    case ERROR_BAD_COMMAND:           // the system's own USB modem driver: reads, writes
    case ERROR_ACCESS_DENIED:         // CH340 and CH343: reads, writes, ClearCommError (at
                                      // the open it means another program holds the port)
    case ERROR_GEN_FAILURE:           // CH340, Prolific: writes, SetCommState
    case ERROR_OPERATION_ABORTED:     // a read or write cut off as the device went away
    case ERROR_DEVICE_REMOVED:        // drivers that say it in so many words
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_HANDLE:        // the handle's device was torn down under it
    case ERROR_IO_DEVICE:             // the driver's I/O to the device failed
    // Wine, for a line whose pseudo-terminal was closed at the other end: ClearCommError,
    // WriteFile and GetCommState fail so (reads merely find nothing, for their whole limit).
    case ERROR_NOT_READY:
      return true;
    default:
      // Time limits (ERROR_SEM_TIMEOUT, ERROR_COUNTER_TIMEOUT) and a refused parameter (some
      // virtual ports refuse ClearCommError) leave a line that still works.
      return false;
  }
}

std::string EnglishErrorText(int error) {
  // The C runtime's texts are English whatever the user's language.
  return std::strerror(error);
}

SerialPort::SerialPort(const std::string& name) : path_(PortPathOrThrow(name)) {
  // Share mode 0: no other program may open the line while it is ours.
  HANDLE handle = ::CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    throw SerialPortError("Cannot open port " + name + " (" + path_.string() +
                              "): " + ErrorText(error),
                          ErrnoOf(error), ErrorText(error));
  }
  calls_ = std::make_unique<HandleCalls>(handle);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!calls_->GetState(dcb)) {
    calls_.reset();
    throw SerialPortError("Cannot open port " + name + " (" + path_.string() +
                          "): not a serial device");
  }
  // Until the first receive sets its own limit: reads return what is queued, writes give up.
  COMMTIMEOUTS limits{};
  limits.ReadIntervalTimeout = MAXDWORD;
  limits.WriteTotalTimeoutConstant = kSendGiveUpMs;
  if (calls_->SetTimeouts(limits)) timeouts_ms_ = 0;
}

SerialPort::SerialPort(std::unique_ptr<CommCalls> calls) : calls_(std::move(calls)) {}

SerialPort::~SerialPort() = default;

void SerialPort::Failed() {
  if (IsLostLineError(calls_->LastError())) lost_ = true;
}

void SerialPort::Probe() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!calls_->ClearError(errors, status)) Failed();
}

int SerialPort::Configure(int speed) {
  last_error_ = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (speed <= 0) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return last_error_;
  }
  if (!calls_->GetState(dcb)) {
    last_error_ = static_cast<int>(calls_->LastError());
    Failed();
    return last_error_;
  }
  dcb.BaudRate = static_cast<DWORD>(speed);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!calls_->SetState(dcb)) {
    // A line without modem lines refuses DTR and RTS; that is not an error, so the line
    // settings are applied alone and the lines raised where they exist.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!calls_->SetState(dcb)) {
      last_error_ = static_cast<int>(calls_->LastError());
      Failed();
      return last_error_;
    }
    calls_->Escape(SETDTR);
    calls_->Escape(SETRTS);
  }
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!calls_->GetState(applied)) {
    last_error_ = static_cast<int>(calls_->LastError());
    Failed();
  } else if (applied.BaudRate != static_cast<DWORD>(speed) || applied.ByteSize != 8 ||
             applied.Parity != NOPARITY || applied.StopBits != ONESTOPBIT) {
    last_error_ = ERROR_INVALID_PARAMETER;
  }
  return last_error_;
}

void SerialPort::Purge() {
  if (!calls_->Purge(PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
    Failed();
    return;
  }
  // Clears a line error left by the last exchange, and finds a device that has gone: some
  // lines (Wine's) tell it only here, their reads just timing out.
  Probe();
}

void SerialPort::SendBlock(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !lost_) {
    // The write limit rides along with every read limit (see ReceiveBlock).
    DWORD n = 0;
    if (!calls_->Write(bytes.data() + done, static_cast<DWORD>(bytes.size() - done), n)) {
      Failed();
      return;
    }
    // Nothing taken: the write limit has passed (or the driver keeps no time); the reply just
    // won't come, and its receive waits out its own limit.
    if (n == 0) return;
    done += n;
  }
}

void SerialPort::SendByte(std::uint8_t byte) {
  SendBlock(std::span<const std::uint8_t>(&byte, 1));
}

std::uint8_t SerialPort::ReceiveByte(int timeout_ms) {
  std::uint8_t byte = 0;
  std::span<std::uint8_t> one(&byte, 1);
  return ReceiveBlock(one, timeout_ms) == 1 ? byte : 0;
}

std::size_t SerialPort::ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) {
  const std::int64_t deadline = NowMs() + std::max(timeout_ms, 0);
  std::size_t got = 0;
  // One total limit per read call; a read that returns early (the driver may hand over part of
  // the bytes) is followed by one with what is left of the budget, never a fresh one.
  for (bool first = true; got < buffer.size() && !lost_; first = false) {
    const std::int64_t remaining = deadline - NowMs();
    if (remaining <= 0 && !first) break;
    COMMTIMEOUTS limits{};
    if (remaining <= 0) {
      limits.ReadIntervalTimeout = MAXDWORD;  // only what is already queued
    } else {
      limits.ReadTotalTimeoutConstant = static_cast<DWORD>(remaining);
    }
    limits.WriteTotalTimeoutConstant = kSendGiveUpMs;
    const int key = remaining <= 0 ? 0 : static_cast<int>(remaining);
    if (key != timeouts_ms_) {
      if (!calls_->SetTimeouts(limits)) {
        timeouts_ms_ = -1;
        Failed();
        break;
      }
      timeouts_ms_ = key;
    }
    DWORD n = 0;
    if (!calls_->Read(buffer.data() + got, static_cast<DWORD>(buffer.size() - got), n)) {
      Failed();
      break;
    }
    got += n;
    if (n == 0 && remaining > 0 && NowMs() < deadline) {
      // Empty before its limit: the driver keeps no time, or the device has gone.
      Probe();
      break;
    }
  }
  // A line that fails reads as silence for the whole time limit.
  if (got < buffer.size()) SleepUntil(deadline);
  return got;
}

}  // namespace ionlog::device
