#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device/task/borrow_turn.h"
#include "device/serial/byte_link.h"
#include "device/serial/clock.h"
#include "device/protocol/command_frame.h"
#include "device/protocol/link_context.h"
#include "device/protocol/reply_reader.h"
#include "device/serial/shared_port.h"
#include "device/task/task_hooks.h"
#include "device/task/task_registry.h"

namespace ionlog::device {

// Opens the serial port of that name; throws when it cannot be opened.
using PortOpener = std::function<std::unique_ptr<ByteLink>(const std::string& portName)>;

// Replaces how tasks open their port (tests hand in links that fail to configure); an empty
// opener restores the serial ports of the system.
void SetPortOpener(PortOpener opener);

// One conversation with the meter: runs one command on its own worker thread and then deletes
// itself. Created and addressed only on the user-interface thread; everything the worker does
// to the window, the dialog or the table goes through TaskHooks::RunOnUi.
//
// A task that opens the serial port owns it and closes it when it ends; the three settings
// commands borrow the port of the device-information task that shows the mode dialog. Only one
// exchange at a time uses the port (the port lock).
class TIonRSThread : private LinkContext {
 public:
  // The construction steps, on the user-interface thread: TaskStarting, the command frame,
  // opening and configuring the port (or borrowing it), then the worker, suspended when asked.
  // Returns the task, or nullptr when no worker was started: the port could not be opened
  // ("Error 10.12" and a request to quit) or configured ("BaudRate Error", "Не могу открыть "
  // + name, TaskEnded), the command is unknown, or shutdown has begun. hooks must outlive the
  // task (StopAllTasksForShutdown waits for every task).
  //
  // The returned pointer stays valid while the caller holds control of the user-interface
  // thread: the task cannot end without a hand-over to it. Keep it only in CurrentTask, which
  // the task clears on the user-interface thread before it deletes itself.
  static TIonRSThread* Create(bool createSuspended, int command, const std::string& portName,
                              int speed, TaskHooks& hooks);

  TIonRSThread(const TIonRSThread&) = delete;
  TIonRSThread& operator=(const TIonRSThread&) = delete;

  // True while the worker waits for Resume (created suspended, or between two polls).
  bool IsSuspended() const;
  // Wakes a waiting worker; does nothing to a running one (ticks are not queued).
  void Resume();
  // A tick of the polling timer: resumes the task if it waits for one, and counts towards
  // "No connection to the meter", shown when three ticks pass without a completed exchange.
  void Tick();
  // Asks the worker to end after its current step; wakes it if it waits.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }

  // An error that escaped the worker (the task then ended silently), or null.
  std::exception_ptr FatalException() const;
  std::string StatusText() const;
  int CommandCode() const { return command_.load(); }

 private:
  TIonRSThread(int command, int speed, TaskHooks& hooks);
  ~TIonRSThread() override;

  bool Construct(bool createSuspended, const std::string& portName);
  void Run();
  void PollLoop();
  // After the line was lost: opens the same port name again; false when it is not there yet.
  bool Reopen();
  // The device-information exchange for the meter's serial number, after the cycle's handshake,
  // and a handshake of its own for the poll that follows: false when that one failed.
  bool AskSerial();
  // Appends the polled row; a row whose key repeats a stored one is skipped with a status.
  void StorePolledRow();
  // The meter's state as the status bar tells it; each shown state stays until another comes.
  enum class LineState { kAnswering, kRepeatedReading, kNoConnection };
  // Makes state the line's state and shows its text when it differs from the one shown
  // (a repeated reading is told each time).
  void ShowLineState(LineState state);
  // A failed exchange that came back sooner than its time limit waits out the rest, so that
  // a line that fails at once is not tried again at once; Terminate ends the pause.
  void PauseAfterFailure(std::int64_t startedMs, int limitMs);
  // Waits while the task is suspended, until Resume or Terminate.
  void WaitWhileSuspended();
  // Suspends the worker until the next Resume, unless termination was requested.
  void SuspendSelf();
  void KeepError(std::exception_ptr error);
  void CommandLoop();
  void DownloadNotebook();
  void ClearNotebook();
  void Ending();
  void OnUi(const std::function<void()>& fn, bool modal = false);

  // LinkContext
  ByteLink& Link() override;
  Clock& Time() override;
  int Command() const override { return command_.load(); }
  bool TerminationRequested() const override;
  void ReportStatus(const std::string& text) override;

  TaskHooks& hooks_;
  const int baudRate_;
  std::atomic<int> command_;
  CommandFrame frame_{};
  ReplyBuffers replies_{};
  bool ownsPort_ = false;
  // Polling only: the port was lost and is closed until a reopen succeeds.
  bool portLost_ = false;
  // Polling only: the meter's serial number is to be asked for before the next poll.
  bool serialDue_ = true;
  std::string portName_;
  // Settings tasks only: their place in the order of the dialog's changes.
  std::optional<BorrowTurn> borrowTurn_;
  SharedPortLink link_;
  TaskClock clock_;

  mutable std::mutex stateMutex_;
  std::condition_variable wake_;
  bool suspended_ = false;
  std::atomic<bool> terminated_{false};
  std::exception_ptr fatal_;
  std::string statusText_;
  // Notebook downloads only: what came, and whether the warning is due once the task has ended.
  NotebookCounts notebook_;
  bool notebookIncomplete_ = false;
  // Ticks since the last completed exchange, and the state the status bar shows.
  int ticksWithoutExchange_ = 0;
  LineState lineState_ = LineState::kAnswering;
};

}  // namespace ionlog::device
