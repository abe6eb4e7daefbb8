#include "logger/logger_commands.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "audit/trail.h"
#include "audit/verify.h"
#include "broker/broker_url.h"
#include "broker/payload.h"
#include "broker/publisher.h"
#include "broker/publisher_setup.h"
#include "broker/table_rows.h"
#include "alarms/alarm_monitor.h"
#include "settings/alarm_settings.h"
#include "pipeline/row_pipeline.h"
#include "table/path_text.h"
#include "device/protocol/command_codes.h"
#include "device/serial/port_list.h"
#include "device/serial/serial_port.h"
#include "device/task/acquisition.h"
#include "device/task/current_task.h"
#include "device/task/ion_rs_thread.h"
#include "device/task/locale_format.h"
#include "device/task/notebook_tally.h"
#include "logger/logger_hooks.h"
#include "logger/logger_options.h"
#include "table/dbf_error.h"
#include "table/dbf_file.h"
#include "table/file_device.h"
#include "table/path_text.h"
#include "table/table_commands.h"

namespace ionlog::logger {

std::atomic<bool> g_stopRequested{false};

namespace {

using Clock = std::chrono::steady_clock;
using Command = Options::Command;

constexpr int kLineSpeed = 9600;
constexpr int kFullNotebook = 512;

void Error(const std::string& text) {
  std::fprintf(stderr, "ionlog-logger: %s\n", text.c_str());
}

// The table window of the logger: what the table wants the user to know ("Table full:
// continued in ...", an index not written) goes to standard error.
class NoTableWindow : public table::TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
  void ShowTableStatus(const std::string& text) override {
    std::fprintf(stderr, "table: %s\n", text.c_str());
  }
};

// The reason a port could not be opened, which the task itself only reports as "Error 10.12",
// and what the user can do about it.
std::string& LastOpenError() {
  static std::string reason;
  return reason;
}

std::string PortHint(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "; serial ports belong to the group dialout: add the user to it "
             "(sudo usermod -aG dialout \"$USER\") and log in again";
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EINVAL:
      return "; the ports there are: ionlog-logger ports";
    default:
      return "";
  }
}

// The port a poll or notebook run opened before making its table; the task takes it over.
std::unique_ptr<device::ByteLink>& OpenedPort() {
  static std::unique_ptr<device::ByteLink> port;
  return port;
}

void RememberOpenErrors() {
  device::SetPortOpener([](const std::string& name) -> std::unique_ptr<device::ByteLink> {
    if (OpenedPort()) return std::move(OpenedPort());
    try {
      return std::make_unique<device::SerialPort>(name);
    } catch (const device::SerialPortError& e) {
      LastOpenError() = e.what() + PortHint(e.Error());
      throw;
    } catch (const std::exception& e) {
      LastOpenError() = e.what();
      throw;
    }
  });
}

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}

  int Run() {
    switch (options_.command) {
      case Command::kPorts:
        for (const std::string& name : device::AvailablePortNames()) {
          std::printf("%s\n", name.c_str());
        }
        return kExitDone;
      case Command::kInfo:
        return Info();
      case Command::kPoll:
      case Command::kNotebook:
        return Store();
      case Command::kPublish:
        return Publish();
      case Command::kDump:  // needs no session: RunLogger answers it
      case Command::kAudit:
      case Command::kNone:
        break;
    }
    return kExitUsage;
  }

 private:
  // Starts a task; on failure says why, as the window's message does, and returns false.
  bool Start(int command, bool suspended) {
    device::TIonRSThread* task = nullptr;
    try {
      task = device::StartTask(command, suspended, options_.port, kLineSpeed, *hooks_);
    } catch (const std::exception& e) {
      Error(std::string("the task could not start: ") + e.what());
      return false;
    }
    if (task != nullptr) return true;
    std::string text = "port " + options_.port + " cannot be opened";
    for (const std::string& message : hooks_->Outcome().messages) text += ": " + message;
    if (!LastOpenError().empty()) text += " (" + LastOpenError() + ")";
    Error(text);
    return false;
  }

  // Pumps the tasks' hand-overs until the current task has ended.
  void WaitForEnd(int endedBefore) {
    hooks_->Loop().RunUntil([&] {
      if (g_stopRequested.load()) {
        interrupted_ = true;
        device::StopCurrentTask();
      }
      return hooks_->Outcome().ended > endedBefore && device::LiveTaskCount() == 0;
    });
  }

  // head, and the reason unless the task has told it already (TaskFailed).
  std::string WithReason(std::string head, const std::string& reason) const {
    if (!reason.empty() && reason != hooks_->Outcome().failure) head += ": " + reason;
    return head;
  }

  // A setup mistake the publisher found on its own thread (the network's troubles are retried).
  std::optional<std::string> BrokerRefusal() const {
    return publisher_ ? publisher_->Refusal() : std::nullopt;
  }

  int Info() {
    hooks_ = std::make_unique<LoggerHooks>(table_, nullptr, stdout);
    if (!Start(device::cmdReadDeviceInfo, false)) return kExitPort;
    WaitForEnd(0);
    if (!hooks_->Outcome().deviceInfoShown) {
      Error(interrupted_ ? "interrupted" : "the meter did not answer on " + options_.port);
      return kExitMeter;
    }
    std::fputs(hooks_->DeviceInfoText().c_str(), stdout);
    return kExitDone;
  }

  // Broker settings no broker could take (a host that is no host name, a user name that is not
  // UTF-8) end the run with the reason before the port or the table is touched.
  int ReadPublisherSettings() {
    try {
      publisherOptions_ =
          broker::PublisherOptionsFrom(options_.mqtt, options_.mqttPasswordFile, options_.mqttCa);
      publisherOptions_->decimalSeparator = device::CurrentLocaleFormat().decimalSeparator;
    } catch (const std::invalid_argument& e) {
      Error(e.what());
      return kExitBroker;
    }
    return kExitDone;
  }

  int StartPublisher() {
    if (!publisherOptions_) {
      if (const int status = ReadPublisherSettings(); status != kExitDone) return status;
    }
    try {
      broker::PublisherOptions options = std::move(*publisherOptions_);
      publisherOptions_.reset();
      publisher_ = std::make_unique<broker::Publisher>(
          std::move(options), [](const std::string& text) { Error("broker: " + text); });
    } catch (const std::invalid_argument& e) {
      Error(e.what());
      return kExitBroker;
    }
    if (pipeline_) pipeline_->SetPublisher(publisher_.get());
    return kExitDone;
  }

  // Sends what waits in a table (all of it with --from-start) and ends when the broker has it.
  int Publish() {
    const std::filesystem::path path = table::PathFromText(options_.table);
    try {
      table::CheckMeasurementFile(path);
    } catch (const std::exception& e) {
      Error("table " + options_.table + ": " + e.what());
      return kExitTable;
    }
    if (const int status = StartPublisher(); status != kExitDone) return status;
    try {
      publisher_->Republish(path, options_.fromStart);
    } catch (const std::exception& e) {
      Error("table " + options_.table + ": " + e.what());
      return Finish(kExitTable);
    }
    auto nextReport = Clock::now();
    while (!g_stopRequested.load() && !publisher_->Refusal()) {
      const std::size_t left = publisher_->PendingCount();
      if (left == 0) break;
      if (Clock::now() >= nextReport) {
        std::fprintf(stderr, "publish: %zu rows to go\n", left);
        nextReport = Clock::now() + std::chrono::seconds(5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Finish(kExitDone);
  }

  bool OpenTable() {
    std::error_code ec;
    try {
      if (options_.table.empty()) {
        commands_->NewTable("");
      } else if (std::filesystem::exists(table::PathFromText(options_.table), ec)) {
        // A series goes on in its newest table, which refuses the keys of those before it.
        const auto series = table::SeriesTables(table::PathFromText(options_.table));
        if (publisher_) publisher_->TrackSeries(table::PathFromText(options_.table));
        commands_->OpenTable(table::PathText(series.back()));
        if (series.size() > 1 && table_.IsOpen()) {
          std::vector<std::string> keys;
          for (std::size_t i = 0; i + 1 < series.size(); ++i) {
            for (std::string& key : table::ReadTableKeys(series[i])) keys.push_back(std::move(key));
          }
          table_.CarryKeys(std::move(keys));
        }
      } else {
        commands_->NewTable(options_.table);
      }
    } catch (const std::exception& e) {
      Error("table " + (options_.table.empty() ? std::string("(default)") : options_.table) + ": " +
            e.what());
      return false;
    }
    if (!table_.IsOpen()) {
      Error("table " + options_.table + " could not be opened");
      return false;
    }
    std::fprintf(stderr, "table: %s\n", table_.Path().string().c_str());
    return true;
  }

  void MakeCommands() {
    table::TableEnvironment environment = table::TableEnvironment::System();
    std::error_code ec;
    // Without --table the default table goes where the logger runs, not beside the program.
    environment.executableFolder = std::filesystem::current_path(ec);
    environment.documentsFolder = environment.executableFolder;
    commands_ = std::make_unique<table::TableCommands>(table_, tableWindow_, environment);
    pipeline_ = std::make_unique<pipeline::RowPipeline>(table_, commands_.get());
    pipeline_->SetLog([](const std::string& text) { Error(text); });
  }

  // The alarm limits of --alarms; false (said) when the file cannot be read.
  bool LoadAlarms() {
    if (options_.alarms.empty()) return true;
    const std::filesystem::path file = table::PathFromText(options_.alarms);
    std::error_code ec;
    try {
      if (!std::filesystem::is_regular_file(file, ec)) throw std::runtime_error("no such file");
      alarms_ = std::make_unique<alarms::AlarmMonitor>(alarmClock_);
      alarms_->SetSettings(settings::LoadAlarmSettings(file));
    } catch (const std::exception& e) {
      Error("alarm limits " + options_.alarms + ": " + e.what());
      return false;
    }
    if (alarms_->Settings().limits.empty()) {
      std::fprintf(stderr, "alarms: no limits in section [Alarms] of %s\n",
                   options_.alarms.c_str());
    }
    pipeline_->SetAlarms([this] { return alarms_.get(); });
    return true;
  }

  // Alarms the stored rows started, said on standard error (the broker has them already).
  void SayAlarms() {
    if (!alarms_) return;
    for (const alarms::Alarm& alarm : alarms_->TakeStarted()) {
      std::fprintf(stderr, "alarm: %s\n", alarm.text.c_str());
    }
  }

  // Opens the port before anything is made on disk: a wrong port leaves no empty table behind.
  bool OpenPort() {
    try {
      OpenedPort() = std::make_unique<device::SerialPort>(options_.port);
      return true;
    } catch (const device::SerialPortError& e) {
      Error(e.what() + PortHint(e.Error()));
    } catch (const std::exception& e) {
      Error("port " + options_.port + " cannot be opened: " + e.what());
    }
    return false;
  }

  int Store() {
    MakeCommands();
    if (!LoadAlarms()) return kExitUsage;
    if (!options_.mqtt.empty()) {
      if (const int status = ReadPublisherSettings(); status != kExitDone) return status;
    }
    if (!OpenPort()) return kExitPort;
    // Whatever ends the run before a task took the port closes it.
    const struct ClosePort {
      ~ClosePort() { OpenedPort().reset(); }
    } closePort;
    // The publisher first: the table is due for the broker as it is opened or made.
    if (!options_.mqtt.empty()) {
      if (const int status = StartPublisher(); status != kExitDone) return status;
    }
    if (!OpenTable()) return Finish(kExitTable);
    hooks_ = std::make_unique<LoggerHooks>(table_, pipeline_.get(), stdout);
    pipeline_->SetSample(options_.sample);
    if (!options_.operatorName.empty()) audit::SetOperator(options_.operatorName);
    const int status = options_.command == Command::kPoll ? Poll() : Notebook();
    return Finish(status);
  }

  int Poll() {
    if (!Start(device::cmdPoll, true)) return kExitPort;
    const auto interval = std::chrono::seconds(options_.intervalSeconds);
    auto next = Clock::now();
    std::optional<std::string> refusal;
    while (true) {
      hooks_->Loop().RunUntil(
          [&] {
            refusal = BrokerRefusal();
            SayAlarms();
            return g_stopRequested.load() || hooks_->Outcome().ended > 0 || refusal;
          },
          next);
      if (g_stopRequested.load() || refusal || hooks_->Outcome().ended > 0) break;
      // The timer of the window: a poll that is still busy lets the tick pass.
      device::PollTick();
      next += interval;
      if (next < Clock::now()) next = Clock::now() + interval;
    }
    const bool endedByItself = hooks_->Outcome().ended > 0;
    device::StopCurrentTask();
    WaitForEnd(0);
    if (refusal) return kExitBroker;
    if (endedByItself && !g_stopRequested.load()) {
      if (!hooks_->Outcome().tableError.empty()) {
        Error(WithReason("the row could not be stored", hooks_->Outcome().tableError));
        return kExitTable;
      }
      Error("polling ended: the meter on " + options_.port + " failed");
      return kExitMeter;
    }
    return kExitDone;
  }

  int Notebook() {
    if (!Start(device::cmdReadNotebook, false)) return kExitPort;
    WaitForEnd(0);
    SayAlarms();
    const TaskOutcome& outcome = hooks_->Outcome();
    std::fprintf(stderr, "notebook: %d records, %d stored, %d already in the table",
                 outcome.notebookRecords, outcome.rowsStored, outcome.rowsAlreadyStored);
    if (outcome.damaged > 0) std::fprintf(stderr, ", %d damaged", outcome.damaged);
    std::fputc('\n', stderr);
    if (!outcome.tableError.empty()) {
      Error(WithReason("a record could not be stored", outcome.tableError));
      return kExitTable;
    }
    // The meter has no end mark: falling silent between records is the end; a record cut
    // off midway, a stop, or silence from the start is not.
    if (interrupted_ || outcome.cutShort) {
      Error("the download ended early; the records stored so far stay stored");
      return kExitMeter;
    }
    if (!outcome.incompleteWarning && outcome.notebookRecords < kFullNotebook) {
      Error("the meter did not answer on " + options_.port);
      return kExitMeter;
    }
    // The rule the window's "download, then clear" follows too.
    device::NotebookTally tally;
    tally.records = outcome.notebookRecords;
    tally.stored = outcome.rowsStored;
    tally.alreadyStored = outcome.rowsAlreadyStored;
    tally.damaged = outcome.damaged;
    tally.endedQuietly = outcome.incompleteWarning;
    const device::ClearRefusal refusal = device::WhyNotClear(tally);
    if (!RecordEvent("notebook",
                     "\"read\":" + std::to_string(tally.records) +
                         ",\"stored\":" + std::to_string(tally.stored) +
                         ",\"present\":" + std::to_string(tally.alreadyStored) +
                         ",\"damaged\":" + std::to_string(tally.damaged))) {
      return kExitTable;
    }
    if (!options_.clear) return kExitDone;
    if (refusal != device::ClearRefusal::kNone) {
      Error("the notebook is not cleared: " + device::ClearRefusalText(refusal, tally));
      return kExitMeter;
    }
    const std::size_t statusesBefore = outcome.statuses.size();
    if (!Start(device::cmdClearNotebook, false)) return kExitPort;
    WaitForEnd(1);
    const bool confirmed =
        outcome.statuses.size() != statusesBefore && outcome.statuses.back() == " ";
    if (!RecordEvent("notebook_cleared",
                     "\"download_first\":true,\"entries_read\":" + std::to_string(tally.records) +
                         ",\"confirmed\":" + (confirmed ? "true" : "false") +
                         ",\"reason\":" + audit::JsonString(options_.reason))) {
      return kExitTable;
    }
    if (!confirmed) {
      Error("the meter did not confirm clearing its notebook");
      return kExitMeter;
    }
    std::fprintf(stderr, "notebook cleared\n");
    return kExitDone;
  }

  // Appends an event to the table's trail; false (said) when it cannot be written.
  bool RecordEvent(std::string_view kind, const std::string& members) {
    try {
      pipeline_->Record(kind, members);
      return true;
    } catch (const std::exception& e) {
      Error("the table's trail cannot be written: " + std::string(e.what()));
      return false;
    }
  }

  // Closes the table (header and index written) and lets the publisher send what it can.
  int Finish(int status) {
    if (table_.IsOpen()) {
      try {
        commands_->CloseTable();
      } catch (const std::exception& e) {
        Error("closing the table: " + std::string(e.what()));
        if (status == kExitDone) status = kExitTable;
      }
    }
    if (publisher_) {
      // Whatever is not acknowledged within a second stays due in its table: the stop keeps
      // within 3 s with the meter's stop and the table's close.
      publisher_->Stop(std::chrono::milliseconds(1000));
      if (auto refusal = publisher_->Refusal()) {
        if (status == kExitDone) status = kExitBroker;
      }
      // Rows stay due in their tables: the next run (or "publish") sends them.
      for (const auto& [path, left] : publisher_->PendingByTable()) {
        if (left == 0) continue;
        std::fprintf(stderr, "%zu rows wait for the broker in %s\n", left,
                     table::PathText(path).c_str());
      }
    }
    return status;
  }

  const Options& options_;
  table::MeasurementTable table_;
  NoTableWindow tableWindow_;
  std::unique_ptr<table::TableCommands> commands_;
  std::unique_ptr<pipeline::RowPipeline> pipeline_;
  std::optional<broker::PublisherOptions> publisherOptions_;  // read, not yet started
  std::unique_ptr<broker::Publisher> publisher_;
  std::unique_ptr<LoggerHooks> hooks_;
  device::SteadyClock alarmClock_;
  std::unique_ptr<alarms::AlarmMonitor> alarms_;
  bool interrupted_ = false;
};

// Every live row of the table as the JSON line poll and notebook print for it. The file is
// only read: a table another logger or the window holds can be dumped, and rows marked
// deleted (which an open for writing would pack away) are left out.
int DumpTable(const std::string& path) {
  const std::filesystem::path file = table::PathFromText(path);
  std::unique_ptr<table::DbfFile> dbf;
  try {
    // Read without a lock, as the table layer inspects a file before opening it: a table the
    // window or a polling logger holds is read as far as its header counts rows.
    auto device = table::OpenFileForInspection(file);
    if (!device) throw table::EDbfError("Unable to open file \"" + path + "\"");
    dbf = table::DbfFile::Open(std::move(device), file, table::OpenMode::kShared);
  } catch (const std::exception& e) {
    Error("table " + path + ": " + e.what());
    return kExitTable;
  }
  const char* names[] = {"N", "NDEV", "MODE", "CHAN", "UNIT", "ION",
                         "VALUE", "T", "TIME", "DATE", "NOTE", "NNOTE"};
  for (const char* name : names) {
    if (dbf->FieldIndex(name) < 0) {
      Error("table " + path + ": no field " + name + ": not a measurement table");
      return kExitTable;
    }
  }
  const std::string separator = device::CurrentLocaleFormat().decimalSeparator;
  std::string record;
  try {
    // The same payload as every other path: the table's code page, the sidecar's serial.
    const broker::TableRows rows(file);
    for (std::uint32_t k = 1; k <= dbf->RecordCount(); ++k) {
      dbf->ReadRecord(k, record);
      if (record.empty() || record[0] == table::kDeletedFlag) continue;
      std::printf("%s\n", rows.Payload(record, separator).c_str());
    }
  } catch (const std::exception& e) {
    Error("table " + path + ": " + e.what());
    return kExitTable;
  }
  return std::fflush(stdout) == 0 ? kExitDone : kExitTable;
}

// The table's trail as it is, or as CSV; the file is only read.
int ShowTrail(const Options& options) {
  const std::filesystem::path table = table::PathFromText(options.table);
  const std::filesystem::path file = audit::Trail::PathFor(table);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    Error("table " + options.table + ": no trail " + table::PathText(file));
    return kExitTable;
  }
  audit::Trail trail(table);
  if (options.csv) {
    std::printf("seq,time,offset,operator,host,program,kind,n,members\n");
  }
  const auto csv = [](const std::string& text) {
    std::string out = "\"";
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
  };
  for (const audit::Event& e : trail.Events()) {
    std::string members;
    for (const auto& [name, value] : e.fields) {
      static const std::set<std::string, std::less<>> kHead = {
          "seq", "prev", "time", "offset", "operator", "host", "program", "version", "kind", "n"};
      if (kHead.count(name)) continue;
      members += (members.empty() ? "" : ",") + audit::JsonString(name) + ":" + value;
    }
    const auto text = [&](const char* name) { return e.Text(name).value_or(""); };
    const auto n = e.Integer("n");
    if (options.csv) {
      std::printf("%llu,%s,%s,%s,%s,%s,%s,%s,%s\n", static_cast<unsigned long long>(e.seq),
                  csv(text("time")).c_str(), csv(text("offset")).c_str(),
                  csv(text("operator")).c_str(), csv(text("host")).c_str(),
                  csv(text("program")).c_str(), csv(e.kind).c_str(),
                  n ? std::to_string(*n).c_str() : "", csv("{" + members + "}").c_str());
    } else {
      const std::string row = n ? " n=" + std::to_string(*n) : std::string();
      std::printf("%llu %s %s %s%s {%s}\n", static_cast<unsigned long long>(e.seq),
                  text("time").c_str(), text("operator").c_str(), e.kind.c_str(), row.c_str(),
                  members.c_str());
    }
  }
  if (!trail.Problem().empty()) Error(trail.Problem());
  return std::fflush(stdout) == 0 ? kExitDone : kExitTable;
}

int VerifyTrail(const Options& options) {
  std::vector<audit::Finding> findings;
  try {
    findings = audit::Verify(table::PathFromText(options.table));
  } catch (const std::exception& e) {
    Error("table " + options.table + ": " + e.what());
    return kExitTable;
  }
  for (const audit::Finding& f : findings) std::printf("%s\n", audit::FindingText(f).c_str());
  if (findings.empty()) std::printf("the table and its trail match\n");
  std::fflush(stdout);
  return findings.empty() ? kExitDone : kExitMismatch;
}

}  // namespace

int RunLogger(const std::vector<std::string>& args) {
  audit::SetProgram("ionlog-logger");
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const std::invalid_argument& e) {
    Error(e.what());
    std::fputs("Try ionlog-logger --help.\n", stderr);
    return kExitUsage;
  }
  if (options.version) {
    std::printf("ionlog-logger %s\n", IONLOG_VERSION);
    std::printf("License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n");
    return kExitDone;
  }
  if (options.help) {
    std::fputs(HelpText(options.command).c_str(), stdout);
    return kExitDone;
  }
  if (options.command == Command::kDump) return DumpTable(options.table);
  if (options.command == Command::kAudit) {
    return options.auditAction == "show" ? ShowTrail(options) : VerifyTrail(options);
  }
  RememberOpenErrors();
  return Session(options).Run();
}

}  // namespace ionlog::logger
