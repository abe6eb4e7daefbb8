/*
 * Lets the device tasks run without a window: each callback is tallied in a TaskOutcome for the
 * main thread, status and failure texts go to standard error, and each newly stored row is printed
 * to out as one payload line. Rows go through the row pipeline when one is given, else straight
 * into the table. The mode-dialog callbacks only record modes, units and texts for DeviceInfoText.
 */
#include "logger/logger_hooks.h"

#include "table/path_text.h"

#include <exception>

#include "broker/payload.h"
#include "device/task/append_result.h"
#include "device/task/device_info_decoding.h"
#include "device/task/locale_format.h"

namespace ionlog::logger {
namespace {

// Strips spaces only, not tabs; "  pH 7 " becomes "pH 7", and an empty text or one of only spaces
// becomes empty.
std::string TrimBlanks(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

LoggerHooks::LoggerHooks(table::MeasurementTable& table, pipeline::RowPipeline* pipeline,
                         std::FILE* out)
    : table_(table), pipeline_(pipeline), out_(out) {}

void LoggerHooks::RunOnUi(const std::function<void()>& fn) {
  loop_.Run(fn);
}

void LoggerHooks::TaskEnded() {
  ++outcome_.ended;
}

void LoggerHooks::ShowStatus(const std::string& text) {
  outcome_.statuses.push_back(text);
  // The window's status panel: "No connection to the meter" while the meter is away, blank
  // again once it answers.
  const std::string shown = TrimBlanks(text);
  // A blank status is printed as cleared only once, after a non-blank one, so repeated blanks stay
  // silent.
  if (!shown.empty()) {
    std::fprintf(stderr, "status: %s\n", shown.c_str());
    statusShown_ = true;
  } else if (statusShown_) {
    std::fprintf(stderr, "status: cleared\n");
    statusShown_ = false;
  }
}

void LoggerHooks::WarnIncompleteRead() {
  outcome_.incompleteWarning = true;
}

void LoggerHooks::NotebookCutShort() {
  outcome_.cutShort = true;
}

void LoggerHooks::NotebookRecordDamaged(int entry) {
  ++outcome_.notebookRecords;
  ++outcome_.damaged;
  std::fprintf(stderr, "notebook: record %d is damaged (wrong checksum) and was skipped\n", entry);
}

void LoggerHooks::ShowMessage(const std::string& text) {
  outcome_.messages.push_back(text);
}

void LoggerHooks::TaskFailed(const std::string& message) {
  outcome_.failure = message;
  std::fprintf(stderr, "ionlog-logger: %s\n", message.c_str());
}

void LoggerHooks::ShowModeDialog() {
  outcome_.deviceInfoShown = true;
}

void LoggerHooks::StepNotebookProgress() {
  std::fprintf(stderr, "notebook: %d records read\n", outcome_.notebookRecords);
}

bool LoggerHooks::AppendResult(std::span<const std::uint8_t> reply, int notebookEntry) {
  // Counted before storing, so a record the table already holds, or whose store throws, still
  // counts as read; entry 0 is not counted.
  if (notebookEntry != 0) ++outcome_.notebookRecords;
  bool stored = false;
  try {
    stored = pipeline_ != nullptr ? pipeline_->Store(reply, notebookEntry)
                                  : device::AppendResult(table_, reply, notebookEntry);
  } catch (const std::exception& e) {
    outcome_.tableError = e.what();
    throw;
  }
  // The table already held this row, so nothing is printed and false goes back to the task.
  if (!stored) {
    ++outcome_.rowsAlreadyStored;
    return false;
  }
  ++outcome_.rowsStored;
  // As the broker gets it: the serial the sidecar holds for the row.
  const broker::StoredRow row = broker::CurrentRow(table_);
  const std::string payload = broker::BuildPayload(
      row, table::PathText(table_.Path().filename()),
      device::CurrentLocaleFormat().decimalSeparator,
      pipeline_ != nullptr ? pipeline_->SerialFor(row.n) : std::nullopt,
      table_.File().CodePage());
  std::fprintf(out_, "%s\n", payload.c_str());
  std::fflush(out_);
  return true;
}

void LoggerHooks::MeterSerial(const std::optional<std::string>& serial) {
  if (pipeline_ != nullptr) pipeline_->MeterSerial(serial);
}

void LoggerHooks::DecodeDeviceInfo(std::span<const std::uint8_t> reply) {
  device::DecodeDeviceInfo(reply, *this);
  // Kept from the same reply for DeviceInfoText; when it is absent, "unknown" is printed.
  serial_ = device::SerialNumber(reply);
}

void LoggerHooks::ClearModesAndUnits() {
  modes_.clear();
  units_.clear();
}
void LoggerHooks::AddMode(const std::string& text, int code) {
  modes_.emplace_back(text, code);
}
void LoggerHooks::SetModeText(const std::string& text) {
  modeText_ = text;
}
void LoggerHooks::SetChannelText(const std::string& text) {
  channelText_ = text;
}
void LoggerHooks::AddUnit(const std::string& text, int code) {
  units_.emplace_back(text, code);
}
void LoggerHooks::SetUnitText(const std::string& text) {
  unitText_ = text;
}
// The caption is the dialog's Russian label; info prints the number alone.
void LoggerHooks::SetSerialCaption(const std::string&) {}

std::string LoggerHooks::DeviceInfoText() const {
  std::string out = "Serial number: " + serial_.value_or("unknown") + "\n";
  out += "Mode: " + TrimBlanks(modeText_) + "\n";
  out += "Modes:\n";
  for (const auto& [text, code] : modes_) {
    // Untrimmed texts are compared, so a mode that differs from modeText_ only in blanks is not
    // marked current.
    out += "  " + TrimBlanks(text) + (text == modeText_ ? "  (current)" : "") + "\n";
  }
  out += "Unit: " + TrimBlanks(unitText_) + "\n";
  out += "Units:\n";
  for (const auto& [text, code] : units_) {
    out += "  " + TrimBlanks(text) + (text == unitText_ ? "  (current)" : "") + "\n";
  }
  out += "Channel: " + TrimBlanks(channelText_) + "\n";
  return out;
}

}  // namespace ionlog::logger
