#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace ionlog::device {

// What one notebook download did with the records the meter sent: read counts every record that
// arrived intact, and is the sum of the other three.
struct NotebookCounts {
  int read = 0;
  int stored = 0;   // became rows
  int present = 0;  // refused by the unique key: the table holds them already
  int damaged = 0;  // failed their inner checksum: acknowledged, no row
  bool operator==(const NotebookCounts&) const = default;
};

// Everything a device task needs of the window, the mode dialog and the measurement table.
// The window implements it with Qt; tests implement it without a window.
//
// RunOnUi may be called from any thread. Every other member is called only on the
// user-interface thread: a worker reaches them through RunOnUi and waits until they return.
class TaskHooks {
 public:
  virtual ~TaskHooks() = default;

  // Runs fn on the user-interface thread and returns when it has finished. Called on the
  // user-interface thread itself, it runs fn directly. Exceptions thrown by fn reach the caller.
  virtual void RunOnUi(const std::function<void()>& fn) = 0;

  // Locks the window's controls and suspends the grid's display updates (nested).
  virtual void TaskStarting() = 0;
  // Unlocks the window, moves the grid to the last row, resumes the grid's display updates.
  virtual void TaskEnded() = 0;
  // Puts the task's status text into status bar panel 1.
  virtual void ShowStatus(const std::string& text) = 0;
  // "Возможно не все данные считаны!"; returns when the user has closed the message. A download
  // calls it after TaskEnded and NotebookRead, so that the grid shows the stored rows meanwhile.
  virtual void WarnIncompleteRead() = 0;
  // Every notebook download ends with its counts, however it ended (after TaskEnded).
  virtual void NotebookRead(const NotebookCounts& counts) { static_cast<void>(counts); }
  // A notebook download stopped before its end: a record began but came broken, or could not be
  // stored (the meter going idle between two records is how every download ends). Called before
  // WarnIncompleteRead; an owner without a user, which cannot read "Возможно", acts on it.
  virtual void NotebookCutShort() {}
  // Notebook record k arrived whole but its inner checksum is wrong: it is acknowledged and
  // not stored, so the notebook must not be cleared on the strength of that download.
  virtual void NotebookRecordDamaged(int entry) { static_cast<void>(entry); }
  // A modal message box with an OK button ("Error 10.12", "Не могу открыть COM7").
  virtual void ShowMessage(const std::string& text) = 0;
  // Asks the application to quit once control returns to the event loop.
  virtual void RequestQuit() = 0;
  // The same message box with a second, smaller text below it: why the port did not open.
  virtual void ShowDetailedMessage(const std::string& text, const std::string& details) {
    static_cast<void>(details);
    ShowMessage(text);
  }
  // The task has ended because of an error (a row that could not be stored, a failed write).
  // Called once, after TaskEnded and after any incomplete-read warning; the owner tells the user.
  virtual void TaskFailed(const std::string& message) { static_cast<void>(message); }

  // Shows the mode dialog modally; returns when the user has closed it.
  virtual void ShowModeDialog() = 0;
  virtual void RefreshModeDialog() = 0;
  // The parameter byte of a settings command (cmdSetMode, cmdSetUnit, cmdSetChannel), read
  // from the mode dialog's current choice when the task builds its frame.
  virtual std::uint8_t ModeDialogParameter(int command) = 0;
  // A settings task has ended, whether or not the meter took its change (after TaskEnded).
  virtual void ModeDialogChangeDone(int command) { static_cast<void>(command); }

  // Appends one row to the measurement table from a 31-byte result reply. notebookEntry is 0
  // for a poll and the download's entry counter k (1..512) for a notebook record; a notebook
  // post refused by the unique key is cancelled silently, a poll's refusal propagates. True when
  // the row was stored.
  virtual bool AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) = 0;
  // Fills the mode dialog from a 65-byte device-information reply that passed its checks.
  virtual void DecodeDeviceInfo(std::span<const std::uint8_t> reply) = 0;
  // The serial number of the meter a polling task talks to, asked for when polling starts and
  // after each reopen of a lost port, before that cycle's poll: nullopt when the meter did not
  // answer the device-information command. Nothing is shown for it.
  virtual void MeterSerial(const std::optional<std::string>& serial) { static_cast<void>(serial); }

  // The notebook progress bar in the status bar: set to 0 and shown / set to 0 and hidden;
  // advanced by its step.
  virtual void ShowNotebookProgress(bool visible) = 0;
  virtual void StepNotebookProgress() = 0;
  // Sets the status indicator square back to the button-face colour and repaints it.
  virtual void ResetStatusIndicator() = 0;
};

}  // namespace ionlog::device
