#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/task/ion_rs_thread.h"
#include "device/task/mode_dialog_view.h"
#include "device/task/task_hooks.h"
#include "table/measurement_table.h"
#include "ui_thread.h"

namespace ionlog::test {

// What the window and the mode dialog would show, recorded.
struct Observed {
  int starting = 0;
  int ended = 0;
  std::vector<std::string> statuses;
  std::vector<std::string> messages;
  std::vector<std::string> messageDetails;
  // TaskEnded, a download's counts, the incomplete-read warning and failures, in the order they
  // came.
  std::vector<std::string> events;
  bool quitRequested = false;
  int warnings = 0;
  std::vector<device::NotebookCounts> notebookCounts;  // one per download, in order
  int cutShort = 0;
  int progressSteps = 0;
  std::vector<bool> progressShown;
  int indicatorResets = 0;
  int dialogShown = 0;
  int dialogRefreshed = 0;
  std::vector<std::pair<std::string, int>> modes;
  std::vector<std::pair<std::string, int>> units;
  std::string modeText, channelText, unitText, serialCaption;
  // What MeterSerial reported, in order ("" for nullopt), and how many rows had been stored
  // by then.
  std::vector<std::string> meterSerials;
  std::vector<int> rowsAtMeterSerial;
};

// The window's side of device tasks, on a stand-in user-interface thread, with a real
// measurement table file. Polls get increasing times of day so that their keys never repeat.
class TestHooks : public device::TaskHooks, private device::ModeDialogView {
 public:
  explicit TestHooks(const std::filesystem::path& tablePath);
  ~TestHooks() override;

  UiThread& Ui() { return ui_; }
  Observed Seen();
  // Waits until TaskEnded has been called count times in all.
  bool WaitForEnded(int count, std::chrono::milliseconds timeout);

  // Creates a task as a window handler does, storing it as the current task when it started.
  device::TIonRSThread* Start(int command, const std::string& port, bool suspended = false);
  // Timer tick and Stop button on the current task.
  void Tick();
  void Stop();
  bool CurrentIsSuspended();
  // Waits until the current task is suspended (a poll cycle is over).
  bool WaitUntilSuspended(std::chrono::milliseconds timeout);

  // From now on the poll append throws this error (empty: appends work again).
  void FailAppends(const std::string& error);
  // From now on every poll stores the first polled reply again at its own time: a repeat.
  void RepeatFirstReading(bool repeat);

  // The rows of the table as texts, field by field.
  std::vector<std::vector<std::string>> Rows();
  // Runs fn with the table on the user-interface thread.
  void WithTable(const std::function<void(table::MeasurementTable&)>& fn) {
    ui_.Run([&] { fn(table_); });
  }

  // While the mode dialog is shown: what the "user" does inside it (on the UI thread), then
  // the dialog closes when CloseDialog is called.
  void SetDialogScript(std::function<void()> script) { dialogScript_ = std::move(script); }
  void CloseDialog();
  void SetDialogParameter(int command, std::uint8_t parameter);

  // TaskHooks
  void RunOnUi(const std::function<void()>& fn) override;
  void TaskStarting() override;
  void TaskEnded() override;
  void ShowStatus(const std::string& text) override;
  void WarnIncompleteRead() override;
  void NotebookRead(const device::NotebookCounts& counts) override;
  void NotebookCutShort() override;
  void ShowMessage(const std::string& text) override;
  void RequestQuit() override;
  void ShowDetailedMessage(const std::string& text, const std::string& details) override;
  void TaskFailed(const std::string& message) override;
  void ShowModeDialog() override;
  void RefreshModeDialog() override;
  std::uint8_t ModeDialogParameter(int command) override;
  bool AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) override;
  void DecodeDeviceInfo(std::span<const std::uint8_t> reply) override;
  void MeterSerial(const std::optional<std::string>& serial) override;
  void ShowNotebookProgress(bool visible) override;
  void StepNotebookProgress() override;
  void ResetStatusIndicator() override;

 private:
  // ModeDialogView
  void ClearModesAndUnits() override;
  void AddMode(const std::string& text, int code) override;
  void SetModeText(const std::string& text) override;
  void SetChannelText(const std::string& text) override;
  void AddUnit(const std::string& text, int code) override;
  void SetUnitText(const std::string& text) override;
  void SetSerialCaption(const std::string& text) override;

  template <typename F>
  void Record(F&& change) {
    {
      const std::lock_guard lock(mutex_);
      change(seen_);
    }
    changed_.notify_all();
  }

  UiThread ui_;
  table::MeasurementTable table_;  // used on the UI thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  Observed seen_;
  int pollSecond_ = 0;
  std::string appendError_;
  bool repeatFirst_ = false;
  std::vector<std::uint8_t> firstReply_;
  bool dialogOpen_ = false;
  std::function<void()> dialogScript_;
  std::map<int, std::uint8_t> dialogParameters_;
};

}  // namespace ionlog::test
