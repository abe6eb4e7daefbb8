#include "device/task/ion_rs_thread.h"

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "device/protocol/command_codes.h"
#include "device/task/append_result.h"
#include "device/task/current_task.h"
#include "device/task/device_info_decoding.h"
#include "device/task/meter_serial.h"
#include "device/protocol/handshake.h"
#include "device/protocol/link_timing.h"
#include "device/protocol/port_setup.h"
#include "device/serial/serial_port.h"
#include "device/serial/shared_port.h"
#include "device/task/task_registry.h"
#include "table/dbf_error.h"

namespace ionlog::device {
namespace {

constexpr int kDialogPasses = 4;
constexpr int kNotebookRecords = 512;
constexpr int kNotebookProgressEvery = 16;
constexpr int kClearAttempts = 3;
constexpr int kOpeningSpeed = 9600;
// Ticks without a completed exchange after which the meter counts as gone.
constexpr int kTicksWithoutExchange = 3;

constexpr const char* kNoConnection = "No connection to the meter";
constexpr const char* kRepeatedReading = "Repeated reading skipped";

bool IsSettingsCommand(int command) {
  return command == cmdSetMode || command == cmdSetUnit || command == cmdSetChannel;
}

bool IsKnownCommand(int command) {
  switch (command) {
    case cmdPoll:
    case cmdReadDeviceInfo:
    case cmdSetMode:
    case cmdSetUnit:
    case cmdSetChannel:
    case cmdReadNotebook:
    case cmdStop:
    case cmdClearNotebook:
      return true;
    default:
      return false;
  }
}

std::mutex& OpenerMutex() {
  static std::mutex m;
  return m;
}

PortOpener& Opener() {
  static PortOpener opener;
  return opener;
}

// The smaller text of the "Error 10.12" box: which port, and why, in words the user can act on.
std::string PortFailureDetails(const std::string& name, int error, const std::string& reason) {
  std::string text = name.empty() ? std::string("No port is chosen") : name + ": " + reason;
  if (error == EACCES || error == EPERM) {
    text += "\nAdd your user to the dialout group and log in again.";
  }
  return text;
}

std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

std::unique_ptr<ByteLink> OpenPort(const std::string& name) {
  PortOpener opener;
  {
    const std::lock_guard lock(OpenerMutex());
    opener = Opener();
  }
  if (opener) return opener(name);
  return std::make_unique<SerialPort>(name);
}

}  // namespace

void SetPortOpener(PortOpener opener) {
  const std::lock_guard lock(OpenerMutex());
  Opener() = std::move(opener);
}

TIonRSThread::TIonRSThread(int command, int speed, TaskHooks& hooks)
    : hooks_(hooks), baudRate_(speed), command_(command) {}

TIonRSThread::~TIonRSThread() = default;

TIonRSThread* TIonRSThread::Create(bool createSuspended, int command, const std::string& portName,
                                   int speed, TaskHooks& hooks) {
  if (!IsKnownCommand(command)) return nullptr;
  auto* task = new TIonRSThread(command, speed, hooks);
  if (!RegisterTask(task)) {
    delete task;
    return nullptr;
  }
  bool started = false;
  try {
    started = task->Construct(createSuspended, portName);
  } catch (...) {
    UnregisterTask(task);
    delete task;
    TaskFinished();
    throw;
  }
  if (!started) {
    UnregisterTask(task);
    delete task;
    TaskFinished();
    return nullptr;
  }
  return task;
}

bool TIonRSThread::Construct(bool createSuspended, const std::string& portName) {
  portName_ = portName;
  hooks_.TaskStarting();
  try {
    const int command = Command();
    std::uint8_t parameter = 0;
    if (IsSettingsCommand(command)) parameter = hooks_.ModeDialogParameter(command);
    if (command == cmdReadNotebook) parameter = BaudCode(baudRate_);
    BuildFrame(frame_, command, parameter);

    if (IsSettingsCommand(command)) {
      borrowTurn_.emplace();
    } else {
      // The user-interface thread never waits for the port lock: a worker holding it may be
      // waiting for this very thread. A busy lock or a filled slot means the port is held.
      std::unique_lock lock(PortLock(), std::try_to_lock);
      std::unique_ptr<ByteLink> port;
      int error = EBUSY;
      std::string reason = EnglishErrorText(EBUSY);
      if (lock.owns_lock() && SerialPortInSlot() == nullptr) {
        try {
          port = OpenPort(portName);
        } catch (const SerialPortError& e) {
          error = e.Error();
          reason = e.Reason();
        } catch (const std::exception& e) {
          error = 0;
          reason = e.what();
        }
      }
      if (!port) {
        lock = {};
        hooks_.ShowDetailedMessage("Error 10.12", PortFailureDetails(portName, error, reason));
        hooks_.RequestQuit();
        return false;
      }
      InstallSerialPort(std::move(port));
      ownsPort_ = true;
      if (!ConfigurePort(*this, kOpeningSpeed)) {
        port = TakeSerialPort();
        ownsPort_ = false;
        lock = {};
        hooks_.ShowMessage("Не могу открыть " + portName);
        port.reset();
        hooks_.TaskEnded();
        return false;
      }
      lock = {};
      if (command == cmdReadNotebook) hooks_.ShowNotebookProgress(true);
    }
    suspended_ = createSuspended;
    std::thread(&TIonRSThread::Run, this).detach();
    return true;
  } catch (...) {
    if (ownsPort_) {
      const std::lock_guard lock(PortLock());
      TakeSerialPort();
      ownsPort_ = false;
    }
    hooks_.TaskEnded();
    throw;
  }
}

bool TIonRSThread::IsSuspended() const {
  const std::lock_guard lock(stateMutex_);
  return suspended_;
}

void TIonRSThread::Tick() {
  bool alarm = false;
  {
    const std::lock_guard lock(stateMutex_);
    if (terminated_.load()) return;
    if (++ticksWithoutExchange_ >= kTicksWithoutExchange &&
        lineState_ != LineState::kNoConnection) {
      lineState_ = LineState::kNoConnection;
      statusText_ = kNoConnection;
      alarm = true;
    }
  }
  // Ticks come on the user-interface thread, where the hooks may be called directly.
  if (alarm) hooks_.ShowStatus(kNoConnection);
  Resume();
}

void TIonRSThread::Resume() {
  {
    const std::lock_guard lock(stateMutex_);
    if (!suspended_) return;
    suspended_ = false;
  }
  wake_.notify_all();
}

void TIonRSThread::Terminate() {
  {
    // Set under the lock so that a worker about to suspend itself cannot miss it.
    const std::lock_guard lock(stateMutex_);
    terminated_.store(true);
  }
  wake_.notify_all();
}

std::exception_ptr TIonRSThread::FatalException() const {
  const std::lock_guard lock(stateMutex_);
  return fatal_;
}

std::string TIonRSThread::StatusText() const {
  const std::lock_guard lock(stateMutex_);
  return statusText_;
}

void TIonRSThread::KeepError(std::exception_ptr error) {
  const std::lock_guard lock(stateMutex_);
  if (!fatal_) fatal_ = std::move(error);
}

void TIonRSThread::WaitWhileSuspended() {
  std::unique_lock lock(stateMutex_);
  wake_.wait(lock, [this] { return !suspended_ || terminated_.load(); });
  suspended_ = false;
}

void TIonRSThread::SuspendSelf() {
  {
    const std::lock_guard lock(stateMutex_);
    if (terminated_.load()) return;
    suspended_ = true;
  }
  WaitWhileSuspended();
}

void TIonRSThread::Run() {
  try {
    WaitWhileSuspended();
    switch (Command()) {
      case cmdReadNotebook:
        DownloadNotebook();
        break;
      case cmdClearNotebook:
        ClearNotebook();
        break;
      case cmdPoll:
        PollLoop();
        break;
      default:
        CommandLoop();
        break;
    }
  } catch (...) {
    KeepError(std::current_exception());
  }
  Ending();
  UnregisterTask(this);
  delete this;
  TaskFinished();
}

void TIonRSThread::CommandLoop() {
  const int command = Command();
  const bool dialogCommand = command != cmdStop;
  int passes = 0;
  bool done = false;
  if (borrowTurn_) borrowTurn_->Wait([this] { return Terminated(); });
  // The turn passes on only when this change is through, retries included, so the meter sees
  // the changes in the order they were made.
  struct TurnDone {
    std::optional<BorrowTurn>& turn;
    ~TurnDone() {
      if (turn) turn->Done();
    }
  } turnDone{borrowTurn_};
  while (!Terminated() && !done) {
    const std::int64_t started = Time().NowMs();
    bool synced = false;
    std::size_t received = 0;
    {
      const std::lock_guard lock(PortLock());
      // A settings task finds no port when the dialog's task has already closed it.
      if (SerialPortInSlot() == nullptr) return;
      synced = WaitForSync(*this);
      if (synced) {
        SendFrame(*this, frame_);
        received = ReceiveReply(*this, replies_);
      }
    }
    if (synced) {
      if (dialogCommand && AcceptDeviceInfoReply(replies_.device_info, received)) {
        if (DeviceInfoIsDecodable(replies_.device_info)) {
          OnUi([this] { hooks_.DecodeDeviceInfo(replies_.device_info); });
          if (command == cmdReadDeviceInfo) {
            OnUi([this] { hooks_.ShowModeDialog(); }, true);
          } else {
            OnUi([this] { hooks_.RefreshModeDialog(); });
          }
        }
        done = true;
      }
    }
    if (dialogCommand && ++passes >= kDialogPasses) done = true;
    if (!synced && !done && !Terminated()) PauseAfterFailure(started, kSyncFailureMs);
  }
}

void TIonRSThread::PollLoop() {
  while (!Terminated()) {
    if (portLost_ && !Reopen()) {
      SuspendSelf();
      continue;
    }
    const std::int64_t started = Time().NowMs();
    bool synced = false;
    bool lost = false;
    std::size_t received = 0;
    {
      const std::lock_guard lock(PortLock());
      synced = WaitForSync(*this);
      if (synced && serialDue_) synced = AskSerial();
      if (synced) {
        SendFrame(*this, frame_);
        received = ReceiveReply(*this, replies_);
      }
      // Unplugged or ended: close it now, so that the same name can be opened again.
      if (link_.Lost()) {
        lost = true;
        TakeSerialPort().reset();
      }
    }
    if (lost) {
      portLost_ = true;
      ShowLineState(LineState::kNoConnection);
      SuspendSelf();
      continue;
    }
    if (!synced) {
      // No readiness signal: tried again without waiting for a tick, but never sooner than a
      // silent line would let it be.
      if (!Terminated()) PauseAfterFailure(started, kSyncFailureMs);
      continue;
    }
    if (AcceptResultReply(replies_.result, received)) StorePolledRow();
    SuspendSelf();
  }
}

bool TIonRSThread::Reopen() {
  std::unique_ptr<ByteLink> port;
  try {
    // The name is resolved again: a replugged adapter may stand behind it now.
    port = OpenPort(portName_);
  } catch (const std::exception&) {
    return false;
  }
  if (port->Configure(kOpeningSpeed) != 0) return false;
  {
    const std::lock_guard lock(PortLock());
    if (SerialPortInSlot() != nullptr) return false;
    InstallSerialPort(std::move(port));
  }
  portLost_ = false;
  serialDue_ = true;  // another meter may stand behind the port now
  {
    // "No connection to the meter" stays until the meter answers on the new line.
    const std::lock_guard lock(stateMutex_);
    ticksWithoutExchange_ = 0;
  }
  return true;
}

bool TIonRSThread::AskSerial() {
  serialDue_ = false;
  const std::optional<std::string> serial = AskMeterSerial(*this, replies_);
  if (Terminated()) return false;
  // The user-interface thread never waits for the port lock, so the hand-over may happen here.
  OnUi([this, &serial] { hooks_.MeterSerial(serial); });
  return !link_.Lost() && WaitForSync(*this);
}

void TIonRSThread::StorePolledRow() {
  bool repeated = false;
  try {
    OnUi([this] { hooks_.AppendResult(replies_.result, 0); });
  } catch (const table::EDbfError& e) {
    // The meter's clock stepped back onto a stored reading: the row would be its exact copy.
    if (!IsKeyViolation(e)) throw;
    repeated = true;
  }
  {
    const std::lock_guard lock(stateMutex_);
    ticksWithoutExchange_ = 0;
  }
  ShowLineState(repeated ? LineState::kRepeatedReading : LineState::kAnswering);
}

void TIonRSThread::ShowLineState(LineState state) {
  {
    const std::lock_guard lock(stateMutex_);
    if (state == lineState_ && state != LineState::kRepeatedReading) return;
    lineState_ = state;
  }
  switch (state) {
    case LineState::kAnswering:
      ReportStatus("");
      break;
    case LineState::kRepeatedReading:
      ReportStatus(kRepeatedReading);
      break;
    case LineState::kNoConnection:
      ReportStatus(kNoConnection);
      break;
  }
}

void TIonRSThread::PauseAfterFailure(std::int64_t startedMs, int limitMs) {
  const std::int64_t left = startedMs + limitMs - Time().NowMs();
  if (left <= 0) return;
  std::unique_lock lock(stateMutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(left), [this] { return terminated_.load(); });
}

void TIonRSThread::DownloadNotebook() {
  bool cutShort = false;
  {
    // No other exchange can run during a download; the lock is kept across the hand-overs,
    // which is safe because the user-interface thread never waits for it.
    const std::lock_guard lock(PortLock());
    if (!WaitForSync(*this)) return;
    SendFrame(*this, frame_);
    Time().SleepMs(kNotebookReconfigurePauseMs);
    if (!ConfigurePort(*this, baudRate_)) return;
    for (int k = 1; k <= kNotebookRecords; ++k) {
      if (Terminated()) return;
      ResultReply record{};
      const std::size_t received = ReceiveNotebookRecord(*this, record);
      if (Terminated()) return;
      if (!AcceptNotebookRecord(record, received)) {
        notebookIncomplete_ = true;
        // A record that began and was spoilt; an idle meter's readiness bytes are the end.
        cutShort = received != 0 && record[0] == kReplyStart;
        break;
      }
      if (NotebookInnerChecksumOk(record)) {
        bool stored = false;
        try {
          OnUi([this, &record, k, &stored] { stored = hooks_.AppendResult(record, k); });
        } catch (...) {
          // The row could not be stored (a refused key is not an error): stop here rather
          // than acknowledge records that are not kept, and say that data is missing.
          KeepError(std::current_exception());
          notebookIncomplete_ = true;
          cutShort = true;
          break;
        }
        ++(stored ? notebook_.stored : notebook_.present);
      } else {
        ++notebook_.damaged;
        OnUi([this, k] { hooks_.NotebookRecordDamaged(k); });
      }
      ++notebook_.read;
      SendAck(*this);
      if (Terminated()) return;
      std::this_thread::yield();
      OnUi([this, k] {
        hooks_.ResetStatusIndicator();
        if (k % kNotebookProgressEvery == 0) hooks_.StepNotebookProgress();
      });
    }
  }
  if (cutShort) OnUi([this] { hooks_.NotebookCutShort(); });
}

void TIonRSThread::ClearNotebook() {
  // Stop ends the clear between attempts; an attempt itself is short enough to finish.
  for (int attempt = 0; attempt < kClearAttempts && !Terminated(); ++attempt) {
    bool confirmed = false;
    {
      const std::lock_guard lock(PortLock());
      if (!WaitForSync(*this)) return;
      SendFrame(*this, frame_);
      confirmed = ReceiveClearAck(*this);
    }
    ReportStatus(confirmed ? " " : "no ack.");
    if (confirmed) return;
  }
}

void TIonRSThread::Ending() {
  // A lost port is closed already, and no stop frame can reach the meter.
  if (ownsPort_ && !portLost_) {
    if (Command() == cmdPoll) {
      command_.store(cmdStop);
      BuildFrame(frame_, cmdStop);
      try {
        const std::lock_guard lock(PortLock());
        SendStopFrames(*this, frame_);
      } catch (...) {
        KeepError(std::current_exception());
      }
    }
    // Under the lock, so that a settings exchange on the borrowed port finishes first.
    const std::lock_guard lock(PortLock());
    TakeSerialPort().reset();
  }
  try {
    OnUi([this] {
      try {
        hooks_.ShowNotebookProgress(false);
      } catch (...) {
        if (CurrentTask() == this) SetCurrentTask(nullptr);
        throw;
      }
      if (CurrentTask() == this) SetCurrentTask(nullptr);
      hooks_.TaskEnded();
    });
  } catch (...) {
    KeepError(std::current_exception());
  }
  // The counts and the warning come once the grid shows the stored rows again.
  if (Command() == cmdReadNotebook) {
    try {
      OnUi([this] { hooks_.NotebookRead(notebook_); });
      if (notebookIncomplete_) OnUi([this] { hooks_.WarnIncompleteRead(); }, true);
    } catch (...) {
      KeepError(std::current_exception());
    }
  }
  if (IsSettingsCommand(Command())) {
    try {
      OnUi([this] { hooks_.ModeDialogChangeDone(Command()); });
    } catch (...) {
      KeepError(std::current_exception());
    }
  }
  // An error ends a task early; the user must learn of it (not at shutdown, though).
  if (const std::exception_ptr error = FatalException()) {
    try {
      OnUi([this, &error] { hooks_.TaskFailed(MessageOf(error)); }, true);
    } catch (...) {
    }
  }
}

void TIonRSThread::OnUi(const std::function<void()>& fn, bool modal) {
  if (HandOversAbandoned() || (modal && ShutdownBegun())) return;
  hooks_.RunOnUi(fn);
}

ByteLink& TIonRSThread::Link() {
  return link_;
}

Clock& TIonRSThread::Time() {
  return clock_;
}

bool TIonRSThread::TerminationRequested() const {
  return terminated_.load();
}

void TIonRSThread::ReportStatus(const std::string& text) {
  {
    const std::lock_guard lock(stateMutex_);
    statusText_ = text;
  }
  OnUi([this, text] { hooks_.ShowStatus(text); });
}

}  // namespace ionlog::device
