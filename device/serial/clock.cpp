#include "device/serial/clock.h"

#include <chrono>
#include <thread>

namespace ionlog::device {

void SteadyClock::SleepMs(int ms) {
  // A zero pause still yields, as the notebook download relies on.
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t SteadyClock::NowMs() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace ionlog::device
