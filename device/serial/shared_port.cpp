/*
 * Keeps the process's single serial port in a function-local slot, with an atomic flag that
 * mirrors whether the slot is filled so it can be read without the port lock. SharedPortLink
 * forwards each ByteLink call to whatever port is in the slot at that moment. It throws
 * std::logic_error when the slot is empty, and its two receive calls return 0 without touching the
 * port once WaitsCutShort() holds.
 */
#include "device/serial/shared_port.h"

#include <atomic>
#include <stdexcept>
#include <utility>

#include "device/task/current_task.h"
#include "device/task/task_registry.h"

namespace ionlog::device {

std::mutex& PortLock() {
  static std::mutex lock;
  return lock;
}

namespace {

std::unique_ptr<ByteLink>& Slot() {
  static std::unique_ptr<ByteLink> port;
  return port;
}

std::atomic<bool> portOpen{false};

}  // namespace

ByteLink* SerialPortInSlot() {
  return Slot().get();
}

void InstallSerialPort(std::unique_ptr<ByteLink> port) {
  Slot() = std::move(port);
  // The flag is taken from the slot after the move, so installing a null pointer leaves the flag
  // false.
  portOpen.store(Slot() != nullptr);
}

std::unique_ptr<ByteLink> TakeSerialPort() {
  // The flag is cleared before the port leaves the slot, so SerialPortOpen() reports closed no
  // later than the slot is emptied.
  portOpen.store(false);
  return std::move(Slot());
}

bool SerialPortOpen() {
  return portOpen.load();
}

ByteLink& SharedPortLink::Port() {
  ByteLink* port = SerialPortInSlot();
  if (port == nullptr) throw std::logic_error("no serial port is open");
  return *port;
}

int SharedPortLink::Configure(int speed) {
  return Port().Configure(speed);
}

void SharedPortLink::Purge() {
  Port().Purge();
}

void SharedPortLink::SendBlock(std::span<const std::uint8_t> bytes) {
  Port().SendBlock(bytes);
}

void SharedPortLink::SendByte(std::uint8_t byte) {
  Port().SendByte(byte);
}

std::uint8_t SharedPortLink::ReceiveByte(int timeout_ms) {
  if (WaitsCutShort()) return 0;
  return Port().ReceiveByte(timeout_ms);
}

std::size_t SharedPortLink::ReceiveBlock(std::span<std::uint8_t> buffer, int timeout_ms) {
  if (WaitsCutShort()) return 0;
  return Port().ReceiveBlock(buffer, timeout_ms);
}

bool SharedPortLink::Lost() const {
  const ByteLink* port = SerialPortInSlot();
  // With no port installed this answers false instead of throwing as Port() does.
  return port != nullptr && port->Lost();
}

}  // namespace ionlog::device
