#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "device/serial/byte_link.h"
#include "tests/support/virtual_clock.h"

namespace ionlog::test {

// A scripted byte stream on a virtual clock. Bytes are scheduled to arrive at virtual times;
// a receive advances the clock to the arrival of the byte it returns, or to its timeout when
// nothing arrives in time. Everything sent, every purge and every configuration is recorded.
class FakeByteLink : public device::ByteLink {
 public:
  explicit FakeByteLink(VirtualClock& clock) : clock_(clock) {}

  // Bytes arriving at virtual time at_ms (all at once), or delay_ms from now.
  void ScheduleAt(std::int64_t at_ms, const std::vector<std::uint8_t>& bytes);
  void ScheduleIn(std::int64_t delay_ms, const std::vector<std::uint8_t>& bytes);
  // An idle meter: one SYN every period_ms from from_ms up to (excluding) until_ms.
  void ScheduleIdleSyn(std::int64_t from_ms, std::int64_t until_ms, int period_ms);
  // Called after every send (block or single byte) with the bytes sent; the meter's reaction
  // can be scripted here with ScheduleIn. Called without the link's lock held.
  void OnSend(std::function<void(const std::vector<std::uint8_t>&)> reaction);
  // The status Configure returns from now on.
  void SetConfigureError(int error);

  int Configure(int speed) override;
  void Purge() override;
  void SendBlock(std::span<const std::uint8_t> bytes) override;
  void SendByte(std::uint8_t byte) override;
  std::uint8_t ReceiveByte(int timeout_ms) override;
  std::size_t ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) override;

  std::vector<std::vector<std::uint8_t>> Sent() const;
  std::vector<int> ConfiguredSpeeds() const;
  int PurgeCount() const;
  // The timeouts of the single-byte receives, in call order.
  std::vector<int> ByteReadTimeouts() const;
  // Bytes scheduled but not received or purged yet.
  std::size_t Pending() const;

 private:
  struct Arrival {
    std::int64_t at_ms;
    std::uint8_t byte;
  };

  void RecordSend(std::vector<std::uint8_t> bytes);

  VirtualClock& clock_;
  mutable std::mutex mutex_;
  std::deque<Arrival> queue_;  // ordered by arrival time
  std::function<void(const std::vector<std::uint8_t>&)> reaction_;
  std::vector<std::vector<std::uint8_t>> sent_;
  std::vector<int> speeds_;
  std::vector<int> byte_read_timeouts_;
  int purges_ = 0;
  int configure_error_ = 0;
};

}  // namespace ionlog::test
