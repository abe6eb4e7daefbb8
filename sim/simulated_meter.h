#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sim/command_parser.h"
#include "sim/faults.h"
#include "sim/file_descriptor.h"
#include "sim/meter_state.h"
#include "sim/port_link.h"

namespace ionlog::sim {

struct MeterOptions {
  MeterState state = DefaultState();
  Faults faults;
  // Pause between idle SYN bytes. The PC accepts the second SYN only from its 11th 20-ms read
  // on and gives up after about 1.8 s, so keep it between about 220 and 1700 ms.
  std::chrono::milliseconds syn_interval{300};
  // How long the meter waits for the PC's ACK after a notebook record before it gives up the
  // download and goes back to idle.
  std::chrono::milliseconds ack_timeout{1500};
  // Delay between a clear command and the meter's ACK (the PC reads it 2 s after sending).
  std::chrono::milliseconds clear_ack_delay{200};
  // Seed of the reading noise and of the line noise fault.
  std::uint32_t seed = 1;
  // Takes a command only after two SYN since its last exchange, as a meter that has signalled
  // readiness: a PC that sends without waiting for the handshake gets no answer.
  bool require_handshake = false;
  // Sends its bytes at the pace of the line (9600 bit/s, 8N1: about 1.04 ms a byte) rather
  // than all at once.
  bool pace_bytes = false;
};

// An ion meter on a pseudo-terminal, served by its own thread from construction to
// destruction. The PC side opens SlavePath() (or the published PortName()) as a serial port.
//
//   ionlog::sim::MeterOptions options;
//   options.syn_interval = std::chrono::milliseconds(250);
//   options.state.notebook = ionlog::sim::GeneratedNotebook(512);
//   ionlog::sim::SimulatedMeter meter(options);
//   OpenPort(meter.SlavePath());        // or meter.Publish() and open "SIM1"
//   meter.WaitForCommands(1, std::chrono::seconds(5));
//
// What the meter does: while idle it sends SYN (0x16) after every syn_interval. It answers
// each valid command frame (invalid bytes are ignored): cmdPoll with a result reply whose
// readings drift a little from poll to poll (time and date from the system clock, entry 0);
// cmdReadDeviceInfo with the device-information reply; cmdSetMode (position in the mode list),
// cmdSetUnit (a code of the current unit's group) and cmdSetChannel (1..5) apply a valid change
// and answer with the device-information reply; cmdReadNotebook sends the first entry at once
// and each next one only after an ACK (0x06) from the PC, and nothing after the last one;
// cmdClearNotebook erases the notebook and sends ACK after clear_ack_delay; cmdStop gets no
// reply. No SYN is sent while a reply or a notebook download is under way.
//
// Every member may be called from any thread, except Publish (call it from the owner).
class SimulatedMeter {
 public:
  // Opens the pseudo-terminal and starts serving. Throws std::system_error when no
  // pseudo-terminal can be had, std::invalid_argument for a state that cannot be served.
  explicit SimulatedMeter(MeterOptions options = {});
  // Stops the thread, removes the published link and closes the pseudo-terminal.
  ~SimulatedMeter();
  SimulatedMeter(const SimulatedMeter&) = delete;
  SimulatedMeter& operator=(const SimulatedMeter&) = delete;

  // The absolute /dev/pts/N path of the line's PC end.
  const std::string& SlavePath() const { return slave_path_; }

  // Links the PC end into the virtual-port folder as name, or as the first free SIMn when name
  // is empty (see PortLink), and returns the name. Throws PortLinkError, or std::logic_error
  // when already published.
  const std::string& Publish(std::string_view name = {});
  // The published name, empty before Publish.
  std::string PortName() const;

  MeterState State() const;
  // Replaces the whole state; throws std::invalid_argument for one that cannot be served.
  void SetState(MeterState state);
  Faults CurrentFaults() const;
  void SetFaults(Faults faults);
  void SetSynInterval(std::chrono::milliseconds interval);

  // Every valid command frame received so far, in order.
  std::vector<ReceivedCommand> ReceivedCommands() const;
  // Waits until at least count command frames have been received; false on timeout.
  bool WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const;
  // ACK bytes received during notebook downloads.
  int AcksReceived() const;

 private:
  class Engine;

  void Serve();

  std::string slave_path_;
  FileDescriptor master_;
  FileDescriptor slave_keepalive_;  // without an open slave the master reports hang-ups
  FileDescriptor wake_read_;
  FileDescriptor wake_write_;

  mutable std::mutex mutex_;
  mutable std::condition_variable commands_changed_;
  MeterState state_;
  Faults faults_;
  std::chrono::milliseconds syn_interval_;
  std::chrono::milliseconds ack_timeout_;
  std::chrono::milliseconds clear_ack_delay_;
  std::uint32_t seed_;
  bool require_handshake_;
  bool pace_bytes_;
  std::vector<ReceivedCommand> commands_;
  int acks_ = 0;

  std::unique_ptr<PortLink> link_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace ionlog::sim
