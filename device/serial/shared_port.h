#pragma once

#include <memory>
#include <mutex>

#include "device/serial/byte_link.h"

namespace ionlog::device {

// The one open serial port of the process (SerialPort) and the port lock: a task holds the lock
// for each exchange and for closing, so one exchange at a time uses the line. The slot is read
// and written only under the lock.
std::mutex& PortLock();
ByteLink* SerialPortInSlot();
// Put a port into the slot or take it out, with the port lock held. SerialPortOpen() (in
// current_task.h) mirrors the slot without taking the lock, so the user-interface thread never
// waits for an exchange.
void InstallSerialPort(std::unique_ptr<ByteLink> port);
std::unique_ptr<ByteLink> TakeSerialPort();

// The link a task talks through: forwards to the port in the slot (the caller holds the port
// lock), and answers every wait at once with "nothing came" once a shutdown cuts waits short.
class SharedPortLink : public ByteLink {
 public:
  int Configure(int speed) override;
  void Purge() override;
  void SendBlock(std::span<const std::uint8_t> bytes) override;
  void SendByte(std::uint8_t byte) override;
  std::uint8_t ReceiveByte(int timeout_ms) override;
  std::size_t ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) override;
  bool Lost() const override;

 private:
  static ByteLink& Port();
};

}  // namespace ionlog::device
