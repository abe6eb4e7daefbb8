#pragma once

#include <string>

#include "device/serial/byte_link.h"
#include "device/serial/clock.h"

namespace ionlog::device {

// What the protocol operations need of the device task that runs them. The task implements it;
// tests implement it over a scripted link and a virtual clock.
class LinkContext {
 public:
  virtual ~LinkContext() = default;

  virtual ByteLink& Link() = 0;
  virtual Clock& Time() = 0;
  // The task's command code (command_codes.h); decides the reply body and whether the
  // handshake honours a termination request.
  virtual int Command() const = 0;
  // Polled inside the waits of the handshake and of the reply start.
  virtual bool TerminationRequested() const = 0;
  // Stores text as the task's status text and shows it in the status bar.
  virtual void ReportStatus(const std::string& text) = 0;
};

}  // namespace ionlog::device
