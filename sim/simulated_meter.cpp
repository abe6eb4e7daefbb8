/*
 * Runs a simulated meter on the master side of a pseudo-terminal in a background thread, and
 * shares its state, faults and received commands with other threads under one mutex. The
 * constructor opens and configures the pseudo-terminal and a wake pipe, then starts the Engine.
 * The Engine polls both, sends timed SYN bytes and optional noise while idle, and answers parsed
 * commands with a result or device-information frame, a notebook download that advances one record
 * per ACK, or a delayed ACK after clearing. Publish links the slave path under a port name; the
 * destructor stops and joins the thread, then removes the link.
 */
#include "sim/simulated_meter.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "device/protocol/command_codes.h"
#include "sim/reply_frames.h"

namespace ionlog::sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t kSyn = 0x16;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kReplyStart = 0x40;
// SYN spacing of the "back to back" fault: far below the PC's ten 20-ms reads.
constexpr milliseconds kBackToBackSpacing{10};
// Silence after a download so that the PC's wait for a further record (426 ms) ends empty.
constexpr milliseconds kQuietAfterNotebook{500};
// One byte on the line at 9600 bit/s: a start bit, eight data bits and a stop bit.
constexpr std::chrono::microseconds kByteTime{10'000'000 / 9600};
// SYN bytes a meter sends before it takes a command.
constexpr int kSynBeforeCommand = 2;

[[noreturn]] void ThrowErrno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

void MakeRaw(int fd, const char* what) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) ThrowErrno(what);
  ::cfmakeraw(&tio);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) ThrowErrno(what);
}

// A counted fault applies now when it is permanent or has occasions left.
bool Take(int& count) {
  // kAlways keeps a fault on; a positive count fires that many more times, so 2 fires on the next
  // two calls and then stays at 0.
  if (count == kAlways) return true;
  if (count > 0) {
    --count;
    return true;
  }
  return false;
}

bool IsPhFamily(std::uint8_t unit) {
  return unit == 1 || unit == 4 || unit == 9;
}
bool IsMillivolt(std::uint8_t unit) {
  return unit == 2 || unit == 3 || unit == 14;
}
bool IsTemperature(std::uint8_t unit) {
  return unit == 15 || unit == 16;
}

}  // namespace

// The meter's side of the line, run on the serving thread only.
class SimulatedMeter::Engine {
 public:
  // The first SYN is due one pause after construction; random_ is seeded from the options, so
  // noise and readings repeat for a given seed.
  explicit Engine(SimulatedMeter& meter)
      : meter_(meter), random_(meter.seed_), next_syn_(Clock::now() + SynPause()) {}

  void Run() {
    std::array<pollfd, 2> fds{
        {{meter_.master_.get(), POLLIN, 0}, {meter_.wake_read_.get(), POLLIN, 0}}};
    while (!meter_.stopping_.load()) {
      OnTime(Clock::now());
      auto wait = std::chrono::duration_cast<milliseconds>(NextDeadline() - Clock::now());
      // The cast truncates, so 1 ms is added to wake after the deadline rather than just before it
      // (0.4 ms left gives a 1 ms timeout); the 1 s cap bounds how long a stop can go unseen.
      int timeout = static_cast<int>(std::clamp<milliseconds::rep>(wait.count() + 1, 0, 1000));
      // A poll failure other than a signal ends the serving thread.
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) {
        std::array<char, 16> drain{};
        // Draining the pipe stops it from staying readable after the destructor's wake byte.
        while (::read(meter_.wake_read_.get(), drain.data(), drain.size()) > 0) {
        }
      }
      if (fds[0].revents & POLLIN) ReadInput();
    }
  }

 private:
  enum class Phase { kIdle, kAwaitingAck, kClearing };

  milliseconds SynPause() {
    std::lock_guard lock(meter_.mutex_);
    return meter_.faults_.syn_back_to_back ? kBackToBackSpacing : meter_.syn_interval_;
  }

  Clock::time_point NextDeadline() const {
    // During an exchange only the ACK or clear deadline matters; while idle it is the earlier of
    // the next SYN and the next noise.
    if (phase_ != Phase::kIdle) return deadline_;
    return std::min(next_syn_, next_noise_);
  }

  void OnTime(Clock::time_point now) {
    switch (phase_) {
      case Phase::kIdle:
        if (now >= next_noise_) SendNoise();
        if (now >= next_syn_) SendSyn(now);
        break;
      case Phase::kAwaitingAck:
        // A missing ACK ends the download with the same quiet period as a finished one.
        if (now >= deadline_) EndExchange(now, kQuietAfterNotebook);
        break;
      case Phase::kClearing:
        if (now >= deadline_) {
          // The notebook was already emptied when the clear began; the clear_without_ack fault
          // only suppresses this ACK.
          if (!withhold_clear_ack_) Write(std::array<std::uint8_t, 1>{kAck});
          EndExchange(now, milliseconds(0));
        }
        break;
    }
  }

  void SendSyn(Clock::time_point now) {
    bool silent = false;
    bool noisy = false;
    {
      std::lock_guard lock(meter_.mutex_);
      silent = meter_.faults_.no_syn;
      noisy = meter_.faults_.line_noise;
    }
    if (!silent) {
      Write(std::array<std::uint8_t, 1>{kSyn});
      // Only SYNs actually sent count toward the handshake OnByte checks, so the no_syn fault also
      // makes the meter ignore commands when a handshake is required.
      ++syn_since_exchange_;
    }
    milliseconds pause = SynPause();
    next_syn_ = now + pause;
    // Noise falls halfway between two SYNs: with a 200 ms pause it is sent 100 ms after this SYN.
    next_noise_ = noisy ? now + pause / 2 : Clock::time_point::max();
  }

  void SendNoise() {
    next_noise_ = Clock::time_point::max();
    std::vector<std::uint8_t> noise(1 + random_() % 3);
    for (auto& byte : noise) {
      do {
        // The burst is 1 to 3 bytes and avoids SYN, ACK and the reply start byte, so it cannot be
        // mistaken for a protocol byte.
        byte = static_cast<std::uint8_t>(random_());
      } while (byte == kSyn || byte == kAck || byte == kReplyStart);
    }
    Write(noise);
  }

  void EndExchange(Clock::time_point now, milliseconds quiet) {
    phase_ = Phase::kIdle;
    syn_since_exchange_ = 0;
    download_.clear();
    parser_.Reset();
    // Clearing the parser and the download returns to a fresh idle state; the next SYN waits at
    // least the normal pause, and longer after a download.
    next_syn_ = now + std::max(quiet, SynPause());
    next_noise_ = Clock::time_point::max();
  }

  void ReadInput() {
    std::array<std::uint8_t, 256> buffer{};
    for (;;) {
      ssize_t n = ::read(meter_.master_.get(), buffer.data(), buffer.size());
      // The master is non-blocking, so the loop ends once no more bytes are waiting or the read
      // fails.
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) OnByte(buffer[static_cast<std::size_t>(i)]);
    }
  }

  void OnByte(std::uint8_t byte) {
    switch (phase_) {
      case Phase::kIdle:
        // Bytes are parsed only while idle: during a download only ACK counts, and while clearing
        // all input is dropped.
        if (auto command = parser_.Feed(byte)) {
          // Before its readiness signal the meter is not listening.
          if (meter_.require_handshake_ && syn_since_exchange_ < kSynBeforeCommand) break;
          OnCommand(*command);
        }
        break;
      case Phase::kAwaitingAck:
        if (byte == kAck) OnAck();
        break;
      case Phase::kClearing:
        break;
    }
  }

  void OnCommand(ReceivedCommand command) {
    {
      std::lock_guard lock(meter_.mutex_);
      // Commands dropped for a missing handshake never reach this point, so they are not recorded;
      // waiters are woken after the lock is released.
      meter_.commands_.push_back(command);
    }
    meter_.commands_changed_.notify_all();

    auto now = Clock::now();
    switch (command.code) {
      case device::cmdPoll:
        SendReply(PollReply());
        break;
      case device::cmdReadDeviceInfo:
      case device::cmdSetMode:
      case device::cmdSetUnit:
      case device::cmdSetChannel:
        SendReply(ApplySetting(command));
        break;
      case device::cmdReadNotebook:
        // Download and clear keep the exchange open past this call, so they return before
        // EndExchange.
        StartDownload(now);
        return;
      case device::cmdClearNotebook:
        StartClear(now);
        return;
      default:  // cmdStop and codes the meter does not know: no reply
        break;
    }
    EndExchange(now, milliseconds(0));
  }

  std::vector<std::uint8_t> PollReply() {
    std::lock_guard lock(meter_.mutex_);
    const MeterState& state = meter_.state_;
    NotebookEntry reading;
    // Relies on StateProblem's rule that mode_position lies inside modes.
    reading.mode = state.modes[state.mode_position];
    reading.ion = IonForMode(state, reading.mode);
    reading.channel = state.channel;
    reading.unit = state.unit;
    ReadingFor(state.unit, reading);

    std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    reading.hour = static_cast<std::uint8_t>(local.tm_hour);
    reading.minute = static_cast<std::uint8_t>(local.tm_min);
    reading.second = static_cast<std::uint8_t>(local.tm_sec);
    reading.day = static_cast<std::uint8_t>(local.tm_mday);
    reading.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    // tm_year counts from 1900 and tm_mon from 0, so 124 becomes 24 and 0 becomes month 1.
    reading.year = static_cast<std::uint8_t>(local.tm_year - 100);

    ResultFrame frame = BuildResultFrame(reading, state.device_number);
    return std::vector<std::uint8_t>(frame.begin(), frame.end());
  }

  // A slow drift plus a little noise, around a level that suits the unit.
  void ReadingFor(std::uint8_t unit, NotebookEntry& reading) {
    // polls_ grows by one per reading, so in the pH family the reading with n = 100 is about 7.4
    // plus at most 0.01 of noise.
    double n = static_cast<double>(polls_++);
    // random_() % 2001 gives 0..2000, which maps to -1..1 in steps of 0.001.
    double noise = static_cast<double>(random_() % 2001) / 1000.0 - 1.0;  // -1..1
    double value = 0;
    if (IsPhFamily(unit)) {
      value = 7.0 + 0.004 * n + 0.01 * noise;
    } else if (IsMillivolt(unit)) {
      value = -45.0 + 0.3 * n + 0.5 * noise;
    } else if (IsTemperature(unit)) {
      value = 24.0 + 0.02 * n + 0.05 * noise;
    } else {
      // Any unit outside the three families is treated as a concentration near 1.2e-3 that grows
      // by 1 percent per poll.
      value = 1.2e-3 * (1.0 + 0.01 * n + 0.005 * noise);
    }
    reading.value = static_cast<float>(value);
    reading.temperature = static_cast<float>(22.0 + 0.01 * n + 0.05 * noise);
  }

  std::vector<std::uint8_t> ApplySetting(ReceivedCommand command) {
    std::lock_guard lock(meter_.mutex_);
    MeterState& state = meter_.state_;
    // Out-of-range requests are ignored, yet the meter still replies with the device-information
    // frame showing the unchanged state; cmdReadDeviceInfo takes the default branch and only
    // reads.
    switch (command.code) {
      case device::cmdSetMode:
        if (command.parameter < state.modes.size()) state.mode_position = command.parameter;
        break;
      case device::cmdSetUnit:
        // Starting from unit 1, a request for 2 is taken, but one for 3 is not.
        if (SameUnitGroup(state.unit, command.parameter)) state.unit = command.parameter;
        break;
      case device::cmdSetChannel:
        if (command.parameter >= 1 && command.parameter <= 5) state.channel = command.parameter;
        break;
      default:
        break;
    }
    DeviceInfoFrame frame = BuildDeviceInfoFrame(state);
    return std::vector<std::uint8_t>(frame.begin(), frame.end());
  }

  void StartDownload(Clock::time_point now) {
    {
      std::lock_guard lock(meter_.mutex_);
      download_ = meter_.state_.notebook;
    }
    next_record_ = 0;
    // An empty notebook sends no record and ends the exchange at once with the quiet period.
    if (download_.empty()) {
      EndExchange(now, kQuietAfterNotebook);
      return;
    }
    SendNextRecord(now);
  }

  void OnAck() {
    {
      std::lock_guard lock(meter_.mutex_);
      ++meter_.acks_;
    }
    auto now = Clock::now();
    // The ACK for the last record ends the download; any earlier ACK triggers exactly one further
    // record.
    if (next_record_ >= download_.size()) {
      EndExchange(now, kQuietAfterNotebook);
      return;
    }
    SendNextRecord(now);
  }

  void SendNextRecord(Clock::time_point now) {
    // The index is read before it is incremented, so next_record_ always names the record still to
    // be sent.
    const NotebookEntry& entry = download_[next_record_++];
    std::uint16_t device_number = 0;
    bool damaged = false;
    {
      std::lock_guard lock(meter_.mutex_);
      device_number = meter_.state_.device_number;
      // bad_inner_entries is matched by entry number, not by position in the download.
      damaged = meter_.faults_.bad_inner_entries.contains(entry.entry);
    }
    ResultFrame frame = BuildResultFrame(entry, device_number);
    if (damaged) DamageInnerChecksum(frame);
    SendReply(std::vector<std::uint8_t>(frame.begin(), frame.end()));
    phase_ = Phase::kAwaitingAck;
    std::lock_guard lock(meter_.mutex_);
    // The ACK wait is measured from the time passed in, which precedes the record's write, so with
    // pacing on it includes the time spent sending the frame.
    deadline_ = now + meter_.ack_timeout_;
  }

  void StartClear(Clock::time_point now) {
    std::lock_guard lock(meter_.mutex_);
    // The notebook is emptied at once; clear_ack_delay_ delays only the ACK.
    meter_.state_.notebook.clear();
    withhold_clear_ack_ = Take(meter_.faults_.clear_without_ack);
    phase_ = Phase::kClearing;
    deadline_ = now + meter_.clear_ack_delay_;
  }

  // A reply frame or notebook record, with the reply faults that are due.
  void SendReply(std::vector<std::uint8_t> frame) {
    {
      std::lock_guard lock(meter_.mutex_);
      if (Take(meter_.faults_.bad_outer_checksum)) DamageOuterChecksum(frame);
      // Each fault's count is consumed separately, and both also apply to notebook records; a
      // short reply loses its last byte.
      if (Take(meter_.faults_.short_reply)) frame.pop_back();
    }
    Write(frame);
  }

  // The line drops what the PC end cannot take (nobody reading, buffer full), as a wire would.
  void Write(std::span<const std::uint8_t> bytes) {
    // Pacing spaces multi-byte writes one byte time apart, 1041 microseconds at 9600 bit/s, and
    // sleeps on the serving thread, so no input is read during a frame; single bytes such as SYN
    // and ACK go out at once.
    if (meter_.pace_bytes_ && bytes.size() > 1) {
      auto due = Clock::now();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        WriteNow(bytes.subspan(i, 1));
        due += kByteTime;
        std::this_thread::sleep_until(due);
      }
      return;
    }
    WriteNow(bytes);
  }

  void WriteNow(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(meter_.master_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // On the non-blocking master a full buffer fails the write, and the remaining bytes are
      // dropped rather than waited for.
      if (n <= 0) return;
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
  }

  SimulatedMeter& meter_;
  std::minstd_rand random_;
  CommandParser parser_;
  Phase phase_ = Phase::kIdle;
  Clock::time_point deadline_;
  Clock::time_point next_syn_;
  Clock::time_point next_noise_ = Clock::time_point::max();
  std::vector<NotebookEntry> download_;
  std::size_t next_record_ = 0;
  bool withhold_clear_ack_ = false;
  std::uint64_t polls_ = 0;
  // Counts SYNs sent since the last exchange ended, for comparison with kSynBeforeCommand.
  int syn_since_exchange_ = 0;
};

SimulatedMeter::SimulatedMeter(MeterOptions options)
    : state_(std::move(options.state)),
      faults_(std::move(options.faults)),
      syn_interval_(options.syn_interval),
      ack_timeout_(options.ack_timeout),
      clear_ack_delay_(options.clear_ack_delay),
      seed_(options.seed),
      require_handshake_(options.require_handshake),
      pace_bytes_(options.pace_bytes) {
  // An invalid state is rejected before any descriptor is opened.
  if (std::string problem = StateProblem(state_); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master_.valid()) ThrowErrno("posix_openpt");
  if (::grantpt(master_.get()) != 0) ThrowErrno("grantpt");
  if (::unlockpt(master_.get()) != 0) ThrowErrno("unlockpt");
  std::array<char, 128> name{};
  if (::ptsname_r(master_.get(), name.data(), name.size()) != 0) ThrowErrno("ptsname");
  slave_path_ = name.data();
  MakeRaw(master_.get(), "raw mode of the pseudo-terminal master");
  // A raw, non-blocking master lets ReadInput and WriteNow return instead of waiting.
  if (::fcntl(master_.get(), F_SETFL, O_NONBLOCK) != 0) ThrowErrno("fcntl");

  // Keeping a slave descriptor open means at least one slave stays open while no PC end is
  // attached.
  slave_keepalive_.Reset(::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave_keepalive_.valid()) ThrowErrno("open pseudo-terminal slave");
  // The PC side configures its end itself; raw from the start keeps early bytes intact.
  MakeRaw(slave_keepalive_.get(), "raw mode of the pseudo-terminal slave");

  std::array<int, 2> pipe_fds{};
  // The pipe lets the destructor interrupt poll; it is non-blocking so that draining stops once it
  // is empty.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) ThrowErrno("pipe2");
  wake_read_.Reset(pipe_fds[0]);
  wake_write_.Reset(pipe_fds[1]);

  // The thread starts last, once every member it uses is set.
  thread_ = std::thread([this] { Serve(); });
}

SimulatedMeter::~SimulatedMeter() {
  stopping_.store(true);
  char byte = 1;
  // A failed write is ignored, since the 1 s poll cap still lets the loop see stopping_.
  [[maybe_unused]] ssize_t ignored = ::write(wake_write_.get(), &byte, 1);
  thread_.join();
  // The link is removed only after the thread has been joined.
  link_.reset();
}

void SimulatedMeter::Serve() {
  Engine engine(*this);
  engine.Run();
}

const std::string& SimulatedMeter::Publish(std::string_view name) {
  if (link_) throw std::logic_error("the simulated meter is already published");
  // PortLink touches the filesystem and may throw, so it is built before the mutex is taken; only
  // the assignment that PortName reads is locked.
  auto link = std::make_unique<PortLink>(slave_path_, name);
  std::lock_guard lock(mutex_);
  link_ = std::move(link);
  return link_->Name();
}

std::string SimulatedMeter::PortName() const {
  std::lock_guard lock(mutex_);
  return link_ ? link_->Name() : std::string();
}

MeterState SimulatedMeter::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void SimulatedMeter::SetState(MeterState state) {
  if (std::string problem = StateProblem(state); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  std::lock_guard lock(mutex_);
  // A download already under way keeps sending its own copy of the old notebook.
  state_ = std::move(state);
}

Faults SimulatedMeter::CurrentFaults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

void SimulatedMeter::SetFaults(Faults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

void SimulatedMeter::SetSynInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(mutex_);
  syn_interval_ = interval;
}

std::vector<ReceivedCommand> SimulatedMeter::ReceivedCommands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool SimulatedMeter::WaitForCommands(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns false on timeout; commands received before the call also count toward count.
  return commands_changed_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

int SimulatedMeter::AcksReceived() const {
  std::lock_guard lock(mutex_);
  return acks_;
}

}  // namespace ionlog::sim
