/*
 * Implements the test side of the task callbacks: it owns the measurement table and a UI loop,
 * runs table work and the test's queries on that loop, and records each callback into an Observed
 * snapshot guarded by a mutex, which the test thread copies or waits on. Results go through the
 * real AppendResult with a clock whose seconds step on every call. The mode dialog is simulated by
 * an optional script followed by a pump loop that lasts until CloseDialog.
 */
#include "test_hooks.h"

#include "device/task/append_result.h"
#include "device/task/current_task.h"
#include "device/task/device_info_decoding.h"
#include "table/table_commands.h"

#include <stdexcept>

namespace ionlog::test {

// Creates a fresh table file with its key index on the UI loop, where later table access also
// runs.
TestHooks::TestHooks(const std::filesystem::path& tablePath) {
  ui_.Run([&] {
    table::CreateMeasurementTable(tablePath, "DBWINUS0");
    table_.Open(tablePath);
    table_.CreateKeyIndex();
  });
}

// Closed on the UI loop, as it was opened.
TestHooks::~TestHooks() {
  ui_.Run([&] { table_.Close(); });
}

Observed TestHooks::Seen() {
  const std::lock_guard lock(mutex_);
  return seen_;
}

bool TestHooks::WaitForEnded(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // True once at least count task ends are recorded; false on timeout.
  return changed_.wait_for(lock, timeout, [&] { return seen_.ended >= count; });
}

device::TIonRSThread* TestHooks::Start(int command, const std::string& port, bool suspended) {
  device::TIonRSThread* task = nullptr;
  ui_.Run([&] {
    // Line speed 9600; a created task becomes the current task, which Tick, Stop and
    // CurrentIsSuspended act on.
    task = device::TIonRSThread::Create(suspended, command, port, 9600, *this);
    if (task != nullptr) device::SetCurrentTask(task);
  });
  return task;
}

void TestHooks::Tick() {
  ui_.Run([] {
    // Does nothing when no task is current.
    if (device::TIonRSThread* task = device::CurrentTask()) task->Tick();
  });
}

void TestHooks::FailAppends(const std::string& error) {
  ui_.Run([&] { appendError_ = error; });
}

void TestHooks::RepeatFirstReading(bool repeat) {
  ui_.Run([&] { repeatFirst_ = repeat; });
}

void TestHooks::Stop() {
  ui_.Run([] {
    device::TIonRSThread* task = device::CurrentTask();
    if (task == nullptr) return;
    // Terminate then Resume: a task waiting suspended must be resumed to see the request and end.
    task->Terminate();
    task->Resume();
  });
}

bool TestHooks::CurrentIsSuspended() {
  bool suspended = false;
  ui_.Run([&] {
    device::TIonRSThread* task = device::CurrentTask();
    suspended = task != nullptr && task->IsSuspended();
  });
  return suspended;
}

bool TestHooks::WaitUntilSuspended(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Checks every 10 ms, each check going through the UI loop.
  while (!CurrentIsSuspended()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::vector<std::string>> TestHooks::Rows() {
  std::vector<std::vector<std::string>> rows;
  ui_.Run([&] {
    // Record numbers start at 1.
    for (std::uint32_t k = 1; k <= table_.RecordCount(); ++k) rows.push_back(table_.RowTexts(k));
  });
  return rows;
}

void TestHooks::CloseDialog() {
  // Posted to the UI loop, where the PumpUntil in ShowModeDialog picks it up and returns.
  ui_.Post([this] { dialogOpen_ = false; });
}

void TestHooks::SetDialogParameter(int command, std::uint8_t parameter) {
  ui_.Run([&] { dialogParameters_[command] = parameter; });
}

void TestHooks::RunOnUi(const std::function<void()>& fn) {
  ui_.Run(fn);
}

void TestHooks::TaskStarting() {
  // Controls stay disabled while a task runs and are enabled again in TaskEnded.
  table_.DisableControls();
  Record([](Observed& s) { ++s.starting; });
}

void TestHooks::TaskEnded() {
  // Moves to the last row when there is one, before the controls come back.
  if (table_.IsOpen() && table_.RecordCount() > 0) table_.Last();
  table_.EnableControls();
  Record([](Observed& s) {
    ++s.ended;
    s.events.push_back("ended");
  });
}

void TestHooks::ShowStatus(const std::string& text) {
  Record([&](Observed& s) { s.statuses.push_back(text); });
}

void TestHooks::NotebookRead(const device::NotebookCounts& counts) {
  Record([&](Observed& s) {
    s.notebookCounts.push_back(counts);
    s.events.push_back("counts");
  });
}

void TestHooks::WarnIncompleteRead() {
  Record([](Observed& s) {
    ++s.warnings;
    s.events.push_back("warning");
  });
}

void TestHooks::NotebookCutShort() {
  Record([](Observed& s) { ++s.cutShort; });
}

void TestHooks::ShowMessage(const std::string& text) {
  Record([&](Observed& s) { s.messages.push_back(text); });
}

void TestHooks::ShowDetailedMessage(const std::string& text, const std::string& details) {
  Record([&](Observed& s) {
    s.messages.push_back(text);
    s.messageDetails.push_back(details);
  });
}

void TestHooks::TaskFailed(const std::string& message) {
  Record([&](Observed& s) { s.events.push_back("failed: " + message); });
}

void TestHooks::RequestQuit() {
  Record([](Observed& s) { s.quitRequested = true; });
}

void TestHooks::ShowModeDialog() {
  Record([](Observed& s) { ++s.dialogShown; });
  // Sets the flag before the script runs, so a script that closes at once makes PumpUntil return
  // immediately; otherwise the loop keeps running posted work, such as settings tasks, until
  // CloseDialog.
  dialogOpen_ = true;
  if (dialogScript_) dialogScript_();
  ui_.PumpUntil([this] { return !dialogOpen_; });
}

void TestHooks::RefreshModeDialog() {
  Record([](Observed& s) { ++s.dialogRefreshed; });
}

std::uint8_t TestHooks::ModeDialogParameter(int command) {
  const auto it = dialogParameters_.find(command);
  // A command with no parameter set gives 0.
  return it == dialogParameters_.end() ? 0 : it->second;
}

bool TestHooks::AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) {
  // A set error makes every append throw, so the task's failure path can be tested.
  if (!appendError_.empty()) throw std::runtime_error(appendError_);
  int second = pollSecond_++;
  if (notebookEntry == 0) {
    // The first poll reply (entry 0) is kept; with repeatFirst_ set, later polls append that same
    // reply at second 0, giving identical rows.
    if (firstReply_.empty()) firstReply_.assign(reply.begin(), reply.end());
    if (repeatFirst_) {
      reply = firstReply_;
      second = 0;
    }
  }
  // The call count gives minutes and seconds: the 76th call, second 75, is 10:01:15.
  const device::DateTime now{2024, 5, 6, 10, second / 60 % 60, second % 60};
  // "," is the decimal separator and ":" the time separator.
  return device::AppendResult(table_, reply, notebookEntry, now, device::LocaleFormat{",", ":"});
}

void TestHooks::DecodeDeviceInfo(std::span<const std::uint8_t> reply) {
  device::DecodeDeviceInfo(reply, *this);
}

void TestHooks::MeterSerial(const std::optional<std::string>& serial) {
  // -1 when the table is closed.
  const int rows = table_.IsOpen() ? static_cast<int>(table_.RecordCount()) : -1;
  Record([&](Observed& s) {
    // A missing serial is recorded as an empty string.
    s.meterSerials.push_back(serial.value_or(""));
    s.rowsAtMeterSerial.push_back(rows);
  });
}

void TestHooks::ShowNotebookProgress(bool visible) {
  Record([&](Observed& s) { s.progressShown.push_back(visible); });
}

void TestHooks::StepNotebookProgress() {
  Record([](Observed& s) { ++s.progressSteps; });
}

void TestHooks::ResetStatusIndicator() {
  Record([](Observed& s) { ++s.indicatorResets; });
}

void TestHooks::ClearModesAndUnits() {
  Record([](Observed& s) {
    s.modes.clear();
    s.units.clear();
  });
}

void TestHooks::AddMode(const std::string& text, int code) {
  Record([&](Observed& s) { s.modes.emplace_back(text, code); });
}

void TestHooks::SetModeText(const std::string& text) {
  Record([&](Observed& s) { s.modeText = text; });
}

void TestHooks::SetChannelText(const std::string& text) {
  Record([&](Observed& s) { s.channelText = text; });
}

void TestHooks::AddUnit(const std::string& text, int code) {
  Record([&](Observed& s) { s.units.emplace_back(text, code); });
}

void TestHooks::SetUnitText(const std::string& text) {
  Record([&](Observed& s) { s.unitText = text; });
}

void TestHooks::SetSerialCaption(const std::string& text) {
  Record([&](Observed& s) { s.serialCaption = text; });
}

}  // namespace ionlog::test
