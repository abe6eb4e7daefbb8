#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ionlog::logger {

// Exit statuses of ionlog-logger.
enum ExitCode {
  kExitDone = 0,
  kExitUsage = 2,
  kExitPort = 3,
  kExitTable = 4,
  kExitBroker = 5,
  kExitMeter = 6,
  kExitMismatch = 7,  // audit verify: the table and its trail do not match
};

struct Options {
  enum class Command { kNone, kPorts, kInfo, kPoll, kNotebook, kPublish, kDump, kAudit };
  Command command = Command::kNone;
  bool help = false;
  bool version = false;
  std::string port;
  int intervalSeconds = 3;
  std::string table;
  std::string mqtt;
  std::string mqttCa;
  std::string mqttPasswordFile;
  bool clear = false;
  std::string alarms;  // a settings file whose [Alarms] section holds the limits; empty: none
  bool fromStart = false;  // publish: every row of the table, not only those not acknowledged
  std::string operatorName;  // whom the changes are put down to; empty: the login name
  bool strict = false;       // an operator must be named, a notebook clear needs a reason
  std::string reason;        // why the notebook is cleared
  std::string sample;        // the note of every polled row while not empty
  std::string auditAction;   // audit: "show" or "verify"
  bool csv = false;          // audit show: CSV rather than the trail's own lines
};

// The command line without the program name. Throws std::invalid_argument with the reason.
Options ParseOptions(const std::vector<std::string>& args);

// The help text of a command (kNone: the program's).
std::string HelpText(Options::Command command);

}  // namespace ionlog::logger
