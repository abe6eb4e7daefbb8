#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ionlog::device {

// The byte transport the meter protocol runs over: a serial port in the program, a scripted
// stream in tests. All timeouts are in milliseconds.
class ByteLink {
 public:
  virtual ~ByteLink() = default;

  // Applies 8N1, raw mode, no flow control, DTR and RTS asserted, at the given speed.
  // Returns 0 on success, otherwise an errno-style error status.
  virtual int Configure(int speed) = 0;
  // Discards every byte waiting in both directions, including bytes already read ahead.
  virtual void Purge() = 0;
  // Sends all bytes, giving up after 30 s; a failure is not reported (the reply just won't come).
  virtual void SendBlock(std::span<const std::uint8_t> bytes) = 0;
  virtual void SendByte(std::uint8_t byte) = 0;
  // Returns the next byte, or 0 when none arrived within timeout_ms.
  virtual std::uint8_t ReceiveByte(int timeout_ms) = 0;
  // Fills buffer in order within ONE total budget of timeout_ms (not restarted when part of the
  // bytes arrive) and returns how many arrived. Bytes beyond buffer.size() stay queued.
  virtual std::size_t ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) = 0;
  // True once the line has reported a hang-up or an I/O error: it will carry nothing more until
  // it is opened again. Such a line still reads as silence, for the whole time limit.
  virtual bool Lost() const { return false; }
};

}  // namespace ionlog::device
