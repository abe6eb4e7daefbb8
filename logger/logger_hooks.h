#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device/task/hand_over_loop.h"
#include "device/task/mode_dialog_view.h"
#include "device/task/task_hooks.h"
#include "table/measurement_table.h"
#include "pipeline/row_pipeline.h"
#include "table/table_commands.h"

namespace ionlog::logger {

// What the tasks told the logger, read on its main thread.
struct TaskOutcome {
  int ended = 0;
  int rowsStored = 0;
  int rowsAlreadyStored = 0;  // notebook records whose key the table holds
  int notebookRecords = 0;
  int damaged = 0;  // notebook records with a wrong inner checksum, acknowledged, not stored
  bool incompleteWarning = false;
  bool cutShort = false;
  bool deviceInfoShown = false;
  std::string tableError;
  std::string failure;  // why the last task ended early (TaskFailed), already printed
  std::vector<std::string> messages;
  std::vector<std::string> statuses;
};

// The device tasks' owner without a window: the main thread is the user-interface thread
// (HandOverLoop), results go through the row pipeline and each stored row to standard output;
// the
// mode dialog is a record of what the meter reported. What the window would show in its status
// bar or an error box goes to standard error, so that an unattended run says why it waits or
// ended.
class LoggerHooks : public device::TaskHooks, private device::ModeDialogView {
 public:
  // out receives one JSON line per stored row.
  LoggerHooks(table::MeasurementTable& table, pipeline::RowPipeline* pipeline, std::FILE* out);

  device::HandOverLoop& Loop() { return loop_; }
  const TaskOutcome& Outcome() const { return outcome_; }
  // The meter's self-description as the mode dialog would show it.
  std::string DeviceInfoText() const;

  void RunOnUi(const std::function<void()>& fn) override;
  void TaskStarting() override {}
  void TaskEnded() override;
  void ShowStatus(const std::string& text) override;
  void WarnIncompleteRead() override;
  void NotebookCutShort() override;
  void NotebookRecordDamaged(int entry) override;
  void ShowMessage(const std::string& text) override;
  void RequestQuit() override {}
  void TaskFailed(const std::string& message) override;
  void ShowModeDialog() override;
  void RefreshModeDialog() override {}
  std::uint8_t ModeDialogParameter(int) override { return 0; }
  bool AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) override;
  void DecodeDeviceInfo(std::span<const std::uint8_t> reply) override;
  void MeterSerial(const std::optional<std::string>& serial) override;
  void ShowNotebookProgress(bool) override {}
  void StepNotebookProgress() override;
  void ResetStatusIndicator() override {}

 private:
  // ModeDialogView
  void ClearModesAndUnits() override;
  void AddMode(const std::string& text, int code) override;
  void SetModeText(const std::string& text) override;
  void SetChannelText(const std::string& text) override;
  void AddUnit(const std::string& text, int code) override;
  void SetUnitText(const std::string& text) override;
  void SetSerialCaption(const std::string& text) override;

  device::HandOverLoop loop_;
  table::MeasurementTable& table_;
  pipeline::RowPipeline* pipeline_;
  std::FILE* out_;
  TaskOutcome outcome_;
  std::vector<std::pair<std::string, int>> modes_, units_;
  std::string modeText_, unitText_, channelText_;
  std::optional<std::string> serial_;
  bool statusShown_ = false;  // a status is on standard error and not yet cleared
};

}  // namespace ionlog::logger
