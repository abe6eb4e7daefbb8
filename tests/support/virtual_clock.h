#pragma once

#include <atomic>
#include <cstdint>

#include "device/serial/clock.h"

namespace ionlog::test {

// A clock that only moves when told: sleeping advances it at once.
class VirtualClock : public device::Clock {
 public:
  void SleepMs(int ms) override { Advance(ms); }
  std::int64_t NowMs() override { return Now(); }
  std::int64_t Now() const { return now_ms_.load(); }
  void Advance(std::int64_t ms) { now_ms_ += ms > 0 ? ms : 0; }
  // Moves to t when t lies ahead.
  void AdvanceTo(std::int64_t t);

 private:
  std::atomic<std::int64_t> now_ms_{0};
};

}  // namespace ionlog::test
