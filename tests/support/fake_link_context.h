#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "device/protocol/link_context.h"
#include "tests/support/fake_byte_link.h"
#include "tests/support/virtual_clock.h"

namespace ionlog::test {

// A device-task stand-in for the protocol operations: a scripted link on a virtual clock, a
// command, a termination request that can be set directly or from a virtual time on, and the
// status texts reported.
class FakeLinkContext : public device::LinkContext {
 public:
  explicit FakeLinkContext(int command) : command_(command) {}

  device::ByteLink& Link() override { return link; }
  device::Clock& Time() override { return clock; }
  int Command() const override { return command_; }
  bool TerminationRequested() const override { return clock.Now() >= terminate_at_ms_.load(); }
  void ReportStatus(const std::string& text) override { statuses.push_back(text); }

  void SetCommand(int command) { command_ = command; }
  void RequestTermination() { terminate_at_ms_ = 0; }
  void RequestTerminationAt(std::int64_t at_ms) { terminate_at_ms_ = at_ms; }

  VirtualClock clock;
  FakeByteLink link{clock};
  std::vector<std::string> statuses;

 private:
  int command_;
  std::atomic<std::int64_t> terminate_at_ms_{std::numeric_limits<std::int64_t>::max()};
};

}  // namespace ionlog::test
