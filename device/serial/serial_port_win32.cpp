#include "device/serial/serial_port.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "device/serial/port_path.h"

namespace ionlog::device {
namespace {

constexpr DWORD kSendGiveUpMs = 30000;

std::int64_t NowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

HANDLE Native(void* handle) {
  return static_cast<HANDLE>(handle);
}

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
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(handle, &dcb)) {
    ::CloseHandle(handle);
    throw SerialPortError("Cannot open port " + name + " (" + path_.string() +
                          "): not a serial device");
  }
  // Until the first receive sets its own limit: reads return what is queued, writes give up.
  COMMTIMEOUTS limits{};
  limits.ReadIntervalTimeout = MAXDWORD;
  limits.WriteTotalTimeoutConstant = kSendGiveUpMs;
  ::SetCommTimeouts(handle, &limits);
  timeouts_ms_ = 0;
  handle_ = handle;
}

SerialPort::~SerialPort() {
  if (handle_ != nullptr) ::CloseHandle(Native(handle_));
}

int SerialPort::Configure(int speed) {
  last_error_ = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (speed <= 0 || !::GetCommState(Native(handle_), &dcb)) {
    last_error_ = speed <= 0 ? ERROR_INVALID_PARAMETER : static_cast<int>(::GetLastError());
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
  if (!::SetCommState(Native(handle_), &dcb)) {
    // A line without modem lines refuses DTR and RTS; that is not an error, so the line
    // settings are applied alone and the lines raised where they exist.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    if (!::SetCommState(Native(handle_), &dcb)) {
      last_error_ = static_cast<int>(::GetLastError());
      return last_error_;
    }
    ::EscapeCommFunction(Native(handle_), SETDTR);
    ::EscapeCommFunction(Native(handle_), SETRTS);
  }
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!::GetCommState(Native(handle_), &applied)) {
    last_error_ = static_cast<int>(::GetLastError());
  } else if (applied.BaudRate != static_cast<DWORD>(speed) || applied.ByteSize != 8 ||
             applied.Parity != NOPARITY || applied.StopBits != ONESTOPBIT) {
    last_error_ = ERROR_INVALID_PARAMETER;
  }
  return last_error_;
}

void SerialPort::Purge() {
  ::PurgeComm(Native(handle_), PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

void SerialPort::SendBlock(std::span<const std::uint8_t> bytes) {
  const std::int64_t deadline = NowMs() + kSendGiveUpMs;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The write limit rides along with every read limit (see SetReadLimit).
    DWORD n = 0;
    if (!::WriteFile(Native(handle_), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &n, nullptr)) {
      return;
    }
    done += n;
    if (n == 0 && NowMs() >= deadline) return;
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
  for (bool first = true; got < buffer.size(); first = false) {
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
      if (!::SetCommTimeouts(Native(handle_), &limits)) break;
      timeouts_ms_ = key;
    }
    DWORD n = 0;
    if (!::ReadFile(Native(handle_), buffer.data() + got, static_cast<DWORD>(buffer.size() - got),
                    &n, nullptr)) {
      // A line that is gone reads as silence for the whole time limit.
      const std::int64_t left = deadline - NowMs();
      if (left > 0) ::Sleep(static_cast<DWORD>(left));
      break;
    }
    got += n;
  }
  return got;
}

}  // namespace ionlog::device
