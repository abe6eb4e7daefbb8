#include "logger/logger_options.h"

#include <charconv>
#include <stdexcept>

#include "broker/publisher.h"
#include "settings/audit_settings.h"

namespace ionlog::logger {
namespace {

using Command = Options::Command;

constexpr const char* kMqttHelp =
    "  --mqtt URL            also publish each stored row to an MQTT broker:\n"
    "                        mqtt://[USER@]HOST[:PORT]/PREFIX, or mqtts://... for TLS;\n"
    "                        rows go to PREFIX/result, PREFIX/status says online/offline.\n"
    "                        The password comes from IONLOG_MQTT_PASSWORD or:\n"
    "  --mqtt-password-file FILE   its first line\n"
    "  --mqtt-ca FILE        certificates to trust for mqtts (default: the system's)\n";

// A build without an MQTT client library (Windows) takes no broker options.
std::string MqttHelp() {
  if (broker::PublishingAvailable()) return kMqttHelp;
  return std::string("  --mqtt URL            ") + "not in this build: it was made without an MQTT\n" +
         "                        client library (exit status 2)\n";
}

constexpr const char* kTableHelp =
    "  --table PATH          store into this table, created when it does not exist; default:\n"
    "                        a new \"Data DD mm yyyy hh nn ss/DATA 1.DBF\" in the current folder\n";

constexpr const char* kAlarmsHelp =
    "  --alarms FILE         check each stored row against the alarm limits in section\n"
    "                        [Alarms] of FILE (the window's INI.ini will do); an alarm a row\n"
    "                        starts is said on standard error and, with --mqtt, published to\n"
    "                        PREFIX/alarm\n";

constexpr const char* kAuditHelp =
    "  --operator NAME       the operator the work is put down to (default: the login name)\n"
    "  --strict              refuse to start without --operator; a notebook clear also needs\n"
    "                        --reason\n";

constexpr const char* kExitHelp =
    "Exit status: 0 done, 2 bad usage, 3 port cannot be opened, 4 table error,\n"
    "5 broker refused (bad URL, login, TLS), 6 meter error, 7 (audit verify) differences.\n";

int Interval(const std::string& text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 3 || value > 3600) {
    throw std::invalid_argument("--interval takes whole seconds from 3 to 3600, not \"" + text +
                                "\"");
  }
  return value;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::size_t i = 0;
  if (i < args.size() && !args[i].starts_with("-")) {
    const std::string& name = args[i++];
    if (name == "ports") {
      options.command = Command::kPorts;
    } else if (name == "info") {
      options.command = Command::kInfo;
    } else if (name == "poll") {
      options.command = Command::kPoll;
    } else if (name == "notebook") {
      options.command = Command::kNotebook;
    } else if (name == "publish") {
      options.command = Command::kPublish;
    } else if (name == "dump") {
      options.command = Command::kDump;
    } else if (name == "audit") {
      options.command = Command::kAudit;
      if (i < args.size() && (args[i] == "show" || args[i] == "verify")) {
        options.auditAction = args[i++];
      } else if (i < args.size() && !args[i].starts_with("-")) {
        throw std::invalid_argument("unknown audit action \"" + args[i] + "\" (show, verify)");
      }
    } else {
      throw std::invalid_argument("unknown command \"" + name + "\"");
    }
  }
  const Command command = options.command;
  const bool storing = command == Command::kPoll || command == Command::kNotebook;
  const bool publishing = storing || command == Command::kPublish;
  for (; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inlineValue;
    if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) throw std::invalid_argument(name + " needs a value");
      return args[++i];
    };
    // "--clear=no" must not clear.
    auto flag = [&]() -> bool {
      if (inlineValue) throw std::invalid_argument(name + " takes no value");
      return true;
    };
    auto allowed = [&](bool ok) {
      if (!ok) throw std::invalid_argument("unknown option " + name + " here");
    };
    if (name == "--help" || name == "-h") {
      options.help = flag();
    } else if (name == "--version" && command == Command::kNone) {
      options.version = flag();
    } else if (name == "--port") {
      allowed(command == Command::kInfo || storing);
      options.port = value();
    } else if (name == "--interval") {
      allowed(command == Command::kPoll);
      options.intervalSeconds = Interval(value());
    } else if (name == "--table") {
      allowed(publishing || command == Command::kDump || command == Command::kAudit);
      options.table = value();
    } else if (name == "--mqtt") {
      allowed(publishing);
      options.mqtt = value();
    } else if (name == "--mqtt-ca") {
      allowed(publishing);
      options.mqttCa = value();
    } else if (name == "--mqtt-password-file") {
      allowed(publishing);
      options.mqttPasswordFile = value();
    } else if (name == "--mqtt-password") {
      throw std::invalid_argument(
          "a password on the command line would be visible to every user; use "
          "IONLOG_MQTT_PASSWORD or --mqtt-password-file");
    } else if (name == "--alarms") {
      allowed(storing);
      options.alarms = value();
    } else if (name == "--clear") {
      allowed(command == Command::kNotebook);
      options.clear = flag();
    } else if (name == "--operator") {
      allowed(storing);
      options.operatorName = settings::CleanName(value());
      if (options.operatorName.empty()) throw std::invalid_argument("--operator needs a name");
    } else if (name == "--strict") {
      allowed(storing);
      options.strict = flag();
    } else if (name == "--reason") {
      allowed(command == Command::kNotebook);
      options.reason = settings::CleanName(value());
    } else if (name == "--sample") {
      allowed(command == Command::kPoll);
      options.sample = settings::CleanName(value());
    } else if (name == "--csv") {
      allowed(command == Command::kAudit);
      options.csv = flag();
    } else if (name == "--from-start") {
      allowed(command == Command::kPublish);
      options.fromStart = flag();
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.help || options.version) return options;
  if (command == Command::kNone) throw std::invalid_argument("a command is missing");
  if (command == Command::kPublish) {
    if (options.table.empty()) throw std::invalid_argument("--table PATH is missing");
    if (options.mqtt.empty()) throw std::invalid_argument("--mqtt URL is missing");
  } else if (command == Command::kDump) {
    if (options.table.empty()) throw std::invalid_argument("--table PATH is missing");
  } else if (command == Command::kAudit) {
    if (options.auditAction.empty()) throw std::invalid_argument("audit needs show or verify");
    if (options.table.empty()) throw std::invalid_argument("--table PATH is missing");
  } else if (command != Command::kPorts && options.port.empty()) {
    throw std::invalid_argument("--port NAME is missing");
  }
  if (options.strict && options.operatorName.empty()) {
    throw std::invalid_argument("--strict needs --operator NAME");
  }
  if (options.strict && options.clear && options.reason.empty()) {
    throw std::invalid_argument("--strict: clearing the notebook needs --reason TEXT");
  }
  if (!options.reason.empty() && !options.clear) {
    throw std::invalid_argument("--reason goes with --clear");
  }
  if (options.mqtt.empty() && (!options.mqttCa.empty() || !options.mqttPasswordFile.empty())) {
    throw std::invalid_argument("--mqtt-ca and --mqtt-password-file need --mqtt");
  }
  // Refused before any table is made: the rows would silently go nowhere else.
  if (!options.mqtt.empty() && !broker::PublishingAvailable()) {
    throw std::invalid_argument(std::string("--mqtt: ") + broker::kPublishingUnavailable);
  }
  return options;
}

std::string HelpText(Command command) {
  switch (command) {
    case Command::kPorts:
      return "Usage: ionlog-logger ports\n"
             "Lists the serial ports (and the simulated meters' ports) as the window does.\n";
    case Command::kInfo:
      return "Usage: ionlog-logger info --port NAME\n"
             "Prints the meter's serial number, modes, units and channel, and exits.\n";
    case Command::kPoll:
      return std::string(
                 "Usage: ionlog-logger poll --port NAME [--interval SECONDS] [--table PATH]\n"
                 "                          [--mqtt URL [--mqtt-ca FILE] "
                 "[--mqtt-password-file FILE]]\n"
                 "                          [--alarms FILE] [--sample TEXT] [--operator NAME]\n"
                 "                          [--strict]\n"
                 "Polls the meter every SECONDS (3 to 3600, default 3) and stores each result;\n"
                 "each stored row is printed as one line of JSON. SIGINT or SIGTERM ends it.\n"
                 "Rows the broker has not acknowledged stay due in the table (TABLE.mark beside\n"
                 "it says how far the broker has them); on exit the logger says how many wait,\n"
                 "per table.\n") +
             kTableHelp + MqttHelp() + kAlarmsHelp +
             "  --sample TEXT         the note of every polled row (instead of two blanks)\n" +
             kAuditHelp + kExitHelp;
    case Command::kNotebook:
      return std::string(
                 "Usage: ionlog-logger notebook --port NAME [--table PATH] [--clear]\n"
                 "                              [--mqtt URL [--mqtt-ca FILE] "
                 "[--mqtt-password-file FILE]]\n"
                 "                              [--alarms FILE] [--operator NAME] [--strict]\n"
                 "                              [--reason TEXT]\n"
                 "Downloads the meter's notebook, stores and prints each record, and exits.\n"
                 "  --clear               then clear the notebook, only when every record was\n"
                 "                        stored (or was already in the table), none was\n"
                 "                        damaged and the download ran to the notebook's end\n"
                 "  --reason TEXT         why the notebook is cleared\n") +
             kTableHelp + MqttHelp() + kAlarmsHelp + kAuditHelp + kExitHelp;
    case Command::kPublish:
      return std::string(
                 "Usage: ionlog-logger publish --table PATH [--from-start] --mqtt URL\n"
                 "                             [--mqtt-ca FILE] [--mqtt-password-file FILE]\n"
                 "Publishes the table's rows the broker has not acknowledged, or all with\n"
                 "--from-start, then ends, saying how many rows still wait if it was stopped.\n"
                 "  --table PATH          the table to publish\n"
                 "  --from-start          every row of the table, from its first\n") +
             MqttHelp() + kExitHelp;
    case Command::kDump:
      return "Usage: ionlog-logger dump --table PATH\n"
             "Prints every row of a measurement table as one line of JSON, as poll and notebook\n"
             "print the rows they store, without changing the file (it may be open elsewhere).\n"
             "Exit status: 0 done, 2 bad usage, 4 table error.\n";
    case Command::kAudit:
      return "Usage: ionlog-logger audit show --table PATH [--csv]\n"
             "       ionlog-logger audit verify --table PATH\n"
             "show prints the table's trail (PATH with .audit in place of its extension), one\n"
             "event a line, or with --csv as seq, time, offset, operator, host, program, kind,\n"
             "n and the event's own members. verify checks that each line names the hash of\n"
             "the one before and every row of the table against its last recorded hash, and\n"
             "says each break by line and each row added, changed or removed outside ionlog.\n"
             "Exit status: 0 everything matches, 2 bad usage, 4 table error, 7 differences.\n";
    case Command::kNone:
      break;
  }
  return std::string(
             "Usage: ionlog-logger COMMAND [OPTIONS]\n"
             "Logs an ion meter's results without a window, optionally to an MQTT broker.\n"
             "Commands:\n"
             "  ports                 list the serial ports\n"
             "  info --port NAME      show the meter's modes, units and channel\n"
             "  poll --port NAME      poll the meter and store the results\n"
             "  notebook --port NAME  download the meter's notebook\n"
             "  publish --table PATH --mqtt URL\n"
             "                        publish a table's rows the broker has not acknowledged\n"
             "  dump --table PATH     print a table's rows as JSON lines\n"
             "  audit show|verify --table PATH\n"
             "                        print a table's trail, or check it and the table\n"
             "ionlog-logger COMMAND --help describes a command; --version shows the version.\n") +
         kExitHelp;
}

}  // namespace ionlog::logger
