#pragma once

#include <windows.h>

namespace ionlog::device {

// The Win32 calls a serial line makes on its open handle. SerialPort makes them on the handle
// it opened; tests hand in a scripted line that fails where they choose.
class CommCalls {
 public:
  virtual ~CommCalls() = default;

  virtual BOOL GetState(DCB& dcb) = 0;
  virtual BOOL SetState(DCB& dcb) = 0;
  virtual BOOL Escape(DWORD function) = 0;
  virtual BOOL SetTimeouts(COMMTIMEOUTS& limits) = 0;
  virtual BOOL Purge(DWORD flags) = 0;
  virtual BOOL ClearError(DWORD& errors, COMSTAT& status) = 0;
  virtual BOOL Read(void* buffer, DWORD size, DWORD& done) = 0;
  virtual BOOL Write(const void* bytes, DWORD size, DWORD& done) = 0;
  // The error of the call that failed last (GetLastError).
  virtual DWORD LastError() = 0;
};

// True for the errors with which a call on an open line says that its device is gone (see
// serial_port_win32.cpp for the list and why): the line carries nothing more until it is
// opened again.
bool IsLostLineError(DWORD error);

}  // namespace ionlog::device
