/*
 * Implements a scripted serial byte link on a virtual clock for tests. Scheduled bytes wait in a
 * deque sorted by arrival time, and the receive methods pop the bytes that are due, moving the
 * clock to each arrival or to the timeout deadline. Sends, configured speeds, purges and
 * single-byte timeouts are recorded under one mutex. The send reaction runs with that mutex
 * released, so it can call ScheduleIn to script the meter's replies.
 */
#include "tests/support/fake_byte_link.h"

#include <algorithm>
#include <utility>

namespace ionlog::test {

void FakeByteLink::ScheduleAt(std::int64_t at_ms, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // Insert after every byte due at or before at_ms, so the stream keeps its order.
  auto pos = std::upper_bound(queue_.begin(), queue_.end(), at_ms,
                              [](std::int64_t t, const Arrival& a) { return t < a.at_ms; });
  // The bytes are collected first and inserted in one call, so the bytes of one call stay in their
  // given order at the same time. For example, with bytes queued at 5 and 10, ScheduleAt(10, {a,
  // b}) puts a then b after the existing 10.
  std::vector<Arrival> added;
  for (std::uint8_t b : bytes) added.push_back({at_ms, b});
  queue_.insert(pos, added.begin(), added.end());
}

void FakeByteLink::ScheduleIn(std::int64_t delay_ms, const std::vector<std::uint8_t>& bytes) {
  // The delay counts from the current virtual time: at 100, ScheduleIn(50, ...) schedules at 150.
  ScheduleAt(clock_.NowMs() + delay_ms, bytes);
}

void FakeByteLink::ScheduleIdleSyn(std::int64_t from_ms, std::int64_t until_ms, int period_ms) {
  // Each SYN is scheduled on its own. For example, from 0 until 30 with period 10 gives SYNs at 0,
  // 10 and 20.
  for (std::int64_t t = from_ms; t < until_ms; t += period_ms) ScheduleAt(t, {0x16});
}

void FakeByteLink::OnSend(std::function<void(const std::vector<std::uint8_t>&)> reaction) {
  std::lock_guard lock(mutex_);
  reaction_ = std::move(reaction);
}

void FakeByteLink::SetConfigureError(int error) {
  std::lock_guard lock(mutex_);
  configure_error_ = error;
}

int FakeByteLink::Configure(int speed) {
  std::lock_guard lock(mutex_);
  // The speed is recorded even when Configure then returns an error.
  speeds_.push_back(speed);
  return configure_error_;
}

void FakeByteLink::Purge() {
  std::lock_guard lock(mutex_);
  ++purges_;
  std::int64_t now = clock_.NowMs();
  while (!queue_.empty() && queue_.front().at_ms <= now) queue_.pop_front();
}

void FakeByteLink::RecordSend(std::vector<std::uint8_t> bytes) {
  std::function<void(const std::vector<std::uint8_t>&)> reaction;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(bytes);
    // The reaction is copied under the lock and called after the lock is released, because a
    // reaction that calls ScheduleIn locks mutex_ again, and std::mutex would deadlock.
    reaction = reaction_;
  }
  if (reaction) reaction(bytes);
}

void FakeByteLink::SendBlock(std::span<const std::uint8_t> bytes) {
  RecordSend(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void FakeByteLink::SendByte(std::uint8_t byte) {
  RecordSend({byte});
}

std::uint8_t FakeByteLink::ReceiveByte(int timeout_ms) {
  std::lock_guard lock(mutex_);
  byte_read_timeouts_.push_back(timeout_ms);
  std::int64_t deadline = clock_.NowMs() + timeout_ms;
  // When nothing arrives by the deadline, the clock runs to the deadline and 0 is returned. For
  // example, with now at 100, a timeout of 20 and the next byte at 130, the clock ends at 120.
  if (queue_.empty() || queue_.front().at_ms > deadline) {
    clock_.AdvanceTo(deadline);
    return 0;
  }
  Arrival a = queue_.front();
  queue_.pop_front();
  clock_.AdvanceTo(a.at_ms);
  return a.byte;
}

std::size_t FakeByteLink::ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) {
  std::lock_guard lock(mutex_);
  std::int64_t deadline = clock_.NowMs() + timeout_ms;
  std::size_t got = 0;
  // The deadline is fixed on entry, so the timeout covers the whole block rather than each byte.
  while (got < buffer.size() && !queue_.empty() && queue_.front().at_ms <= deadline) {
    buffer[got++] = queue_.front().byte;
    clock_.AdvanceTo(queue_.front().at_ms);
    queue_.pop_front();
  }
  // Only a short read runs the clock to the deadline; a filled buffer leaves the clock at the last
  // byte's arrival.
  if (got < buffer.size()) clock_.AdvanceTo(deadline);
  return got;
}

// This getter and the ones below return copies taken under the lock, so tests can read them while
// the link is in use.
std::vector<std::vector<std::uint8_t>> FakeByteLink::Sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<int> FakeByteLink::ConfiguredSpeeds() const {
  std::lock_guard lock(mutex_);
  return speeds_;
}

int FakeByteLink::PurgeCount() const {
  std::lock_guard lock(mutex_);
  return purges_;
}

std::vector<int> FakeByteLink::ByteReadTimeouts() const {
  std::lock_guard lock(mutex_);
  return byte_read_timeouts_;
}

std::size_t FakeByteLink::Pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace ionlog::test
