/*
 * AdvanceTo raises the shared time with a compare-exchange loop, so concurrent calls never move it
 * back.
 */
#include "tests/support/virtual_clock.h"

namespace ionlog::test {

void VirtualClock::AdvanceTo(std::int64_t t) {
  std::int64_t now = now_ms_.load();
  while (t > now && !now_ms_.compare_exchange_weak(now, t)) {
  }
}

}  // namespace ionlog::test
