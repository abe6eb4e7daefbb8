#pragma once

#include <QObject>
#include <atomic>
#include <string>
#include <vector>

#include "device/task/notebook_tally.h"
#include "device/task/task_hooks.h"

namespace ionlog::app {

class TMainForm;

// How device tasks reach the main window, the mode dialog and the measurement table. A worker
// hands each call to the user-interface thread and waits; errors come back to the worker.
class WindowHooks : public QObject, public device::TaskHooks {
  Q_OBJECT

 public:
  explicit WindowHooks(TMainForm& window);

  // From now on calls from workers are refused (they throw), so that a task still running
  // while the window goes away ends without touching it.
  void Detach();

  void RunOnUi(const std::function<void()>& fn) override;
  void TaskStarting() override;
  void TaskEnded() override;
  void ShowStatus(const std::string& text) override;
  void WarnIncompleteRead() override;
  void NotebookRead(const device::NotebookCounts& counts) override;
  void ShowMessage(const std::string& text) override;
  void RequestQuit() override;
  void ShowDetailedMessage(const std::string& text, const std::string& details) override;
  void TaskFailed(const std::string& message) override;
  void ModeDialogChangeDone(int command) override;
  void ShowModeDialog() override;
  void RefreshModeDialog() override;
  std::uint8_t ModeDialogParameter(int command) override;
  bool AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) override;
  void DecodeDeviceInfo(std::span<const std::uint8_t> reply) override;
  void MeterSerial(const std::optional<std::string>& serial) override;
  void ShowNotebookProgress(bool visible) override;
  void StepNotebookProgress() override;
  void ResetStatusIndicator() override;
  void NotebookCutShort() override;
  void NotebookRecordDamaged(int entry) override;

  // What the notebook downloads since the last reset did with the records.
  device::NotebookTally& Tally() { return tally_; }
  void ResetTally() { tally_ = {}; }

 private:
  TMainForm& window_;
  std::atomic<bool> detached_{false};
  device::NotebookTally tally_;
  // The meter's mode, unit and channel as it said them last (empty: not read yet).
  std::vector<std::string> meterSettings_;
};

}  // namespace ionlog::app
