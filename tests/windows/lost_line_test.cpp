#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "device/serial/comm_calls_win32.h"
#include "device/serial/serial_port.h"

// The serial line over a scripted set of Win32 calls: one call fails, every time, with a chosen
// error; the others behave as on a line whose meter is silent.
namespace ionlog::device {
namespace {

using namespace std::chrono_literals;

enum class Call { kNone, kRead, kWrite, kClearError, kSetTimeouts, kPurge };

struct Script {
  Call failing = Call::kNone;
  DWORD error = ERROR_SUCCESS;
  // False: an empty read returns at once instead of at its time limit.
  bool readsKeepTime = true;
  int reads = 0;
};

class ScriptedLine : public CommCalls {
 public:
  explicit ScriptedLine(Script& script) : script_(script) {}

  BOOL GetState(DCB& dcb) override {
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    return TRUE;
  }
  BOOL SetState(DCB&) override { return TRUE; }
  BOOL Escape(DWORD) override { return TRUE; }
  BOOL SetTimeouts(COMMTIMEOUTS& limits) override {
    if (Fails(Call::kSetTimeouts)) return FALSE;
    limitMs_ = limits.ReadIntervalTimeout == MAXDWORD ? 0 : limits.ReadTotalTimeoutConstant;
    return TRUE;
  }
  BOOL Purge(DWORD) override { return !Fails(Call::kPurge); }
  BOOL ClearError(DWORD& errors, COMSTAT& status) override {
    errors = 0;
    status = COMSTAT{};
    return !Fails(Call::kClearError);
  }
  BOOL Read(void*, DWORD, DWORD& done) override {
    ++script_.reads;
    done = 0;
    if (Fails(Call::kRead)) return FALSE;
    if (script_.readsKeepTime) ::Sleep(limitMs_);
    return TRUE;
  }
  BOOL Write(const void*, DWORD size, DWORD& done) override {
    done = 0;
    if (Fails(Call::kWrite)) return FALSE;
    done = size;
    return TRUE;
  }
  DWORD LastError() override { return script_.error; }

 private:
  bool Fails(Call call) const { return script_.failing == call; }

  Script& script_;
  DWORD limitMs_ = 0;
};

std::int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The calls of one exchange: purge, send, then one receive, timed.
std::int64_t Exchange(SerialPort& port, int receiveLimitMs) {
  port.Purge();
  port.SendByte(0x16);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port.ReceiveByte(receiveLimitMs), 0);
  return ElapsedMs(start);
}

constexpr int kLimitMs = 40;

TEST(LostLine, EachDeviceErrorOfEachCallLosesTheLine) {
  const DWORD lost[] = {ERROR_BAD_COMMAND,          ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE,
                        ERROR_OPERATION_ABORTED,    ERROR_DEVICE_REMOVED,
                        ERROR_DEVICE_NOT_CONNECTED, ERROR_DEV_NOT_EXIST,
                        ERROR_INVALID_HANDLE,       ERROR_IO_DEVICE,     ERROR_NOT_READY};
  // A time limit passing, or a parameter refused, leaves a line that still works.
  const DWORD kept[] = {ERROR_SEM_TIMEOUT, ERROR_COUNTER_TIMEOUT, ERROR_INVALID_PARAMETER};
  const Call calls[] = {Call::kRead, Call::kWrite, Call::kClearError, Call::kSetTimeouts,
                        Call::kPurge};
  for (const Call call : calls) {
    for (const DWORD error : lost) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + ", error " +
                   std::to_string(error));
      Script script{call, error};
      SerialPort port(std::make_unique<ScriptedLine>(script));
      const std::int64_t ms = Exchange(port, kLimitMs);
      EXPECT_TRUE(port.Lost());
      EXPECT_GE(ms, kLimitMs - 1);  // silence for the whole limit, never a quick return
    }
    for (const DWORD error : kept) {
      SCOPED_TRACE("call " + std::to_string(static_cast<int>(call)) + ", error " +
                   std::to_string(error));
      Script script{call, error};
      SerialPort port(std::make_unique<ScriptedLine>(script));
      EXPECT_GE(Exchange(port, kLimitMs), kLimitMs - 1);
      EXPECT_FALSE(port.Lost());
    }
  }
}

TEST(LostLine, AFailureThatReturnsAtOnceWaitsOutItsLimit) {
  struct Case {
    const char* what;
    Script script;
  };
  const Case cases[] = {
      {"time limit refused", {Call::kSetTimeouts, ERROR_INVALID_PARAMETER}},
      {"read failing at once", {Call::kRead, ERROR_INVALID_PARAMETER}},
      {"empty read at once", {Call::kNone, ERROR_SUCCESS, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script script = c.script;
    SerialPort port(std::make_unique<ScriptedLine>(script));
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t body[30] = {};
    EXPECT_EQ(port.ReceiveBlock(body, 250), 0u);
    EXPECT_GE(ElapsedMs(start), 249);
    EXPECT_LE(script.reads, 1);  // not tried again and again within the limit
    EXPECT_FALSE(port.Lost());
  }
}

}  // namespace
}  // namespace ionlog::device
