#pragma once

#include <cstdint>

namespace ionlog::device {

// Pauses of the meter protocol; tests replace it with a virtual clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual void SleepMs(int ms) = 0;
  // Milliseconds on a monotonic scale with an arbitrary origin.
  virtual std::int64_t NowMs() = 0;
};

// The machine's monotonic clock.
class SteadyClock : public Clock {
 public:
  void SleepMs(int ms) override;
  std::int64_t NowMs() override;
};

}  // namespace ionlog::device
