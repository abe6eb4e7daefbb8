/*
 * Turns ionlog-logger's arguments into an Options value and builds the help text for each command.
 * ParseOptions reads an optional leading command word (audit also takes show or verify), then
 * hands the rest to cli::OptionReader, where each option is checked against the command before its
 * value is kept. Checks that need the whole command line, such as a missing --port or --strict
 * without --operator, run after that loop. HelpText assembles usage, options and exit statuses for
 * each command from shared pieces, so the broker options describe only what this build can do.
 */
#include "logger/logger_options.h"

#include <stdexcept>

#include "broker/publisher.h"
#include "cli/help_text.h"
#include "cli/options.h"
#include "settings/audit_settings.h"

namespace ionlog::logger {
namespace {

using Command = Options::Command;
using Help = cli::HelpText;

// A build without an MQTT client library (Windows) takes no broker options.
void MqttHelp(Help& help) {
  // Checked at run time, so one help text fits a build with or without publishing; in a build
  // without it, this short entry takes the place of all three broker options.
  if (!broker::PublishingAvailable()) {
    help.Option("--mqtt URL",
                "not in this build: it was made without an MQTT client library (exit status 2)");
    return;
  }
  // The entry that ends in "or:" leads straight into --mqtt-password-file, which is chained right
  // after it so the two read as one sentence.
  help.Option("--mqtt URL",
              "also publish each stored row to an MQTT broker: mqtt://[USER@]HOST[:PORT]/PREFIX, "
              "or mqtts://... for TLS; rows go to PREFIX/result, PREFIX/status says "
              "online/offline. USER is the broker login; the password comes from "
              "IONLOG_MQTT_PASSWORD or:")
      .Option("--mqtt-password-file FILE", "its first line")
      .Option("--mqtt-ca FILE", "certificates to trust for mqtts (default: the system's)");
}

void TableHelp(Help& help) {
  help.Option("--table PATH",
              "store into this table, created when it does not exist; default: a new "
              "\"Data DD mm yyyy hh nn ss/DATA 1.DBF\" in the current folder");
}

void AlarmsHelp(Help& help) {
  help.Option("--alarms FILE",
              "check each stored row against the alarm limits in section [Alarms] of FILE (the "
              "window's INI.ini will do); an alarm a row starts is said on standard error and, "
              "with --mqtt, published to PREFIX/alarm");
}

void AuditHelp(Help& help) {
  help.Option("--operator NAME", "the operator the work is put down to (default: the login name)")
      .Option("--strict", "refuse to start without --operator; a notebook clear also needs --reason");
}

// Shared by the general help and by poll, notebook and publish; dump and audit list their own
// shorter sets of statuses.
void ExitHelp(Help& help) {
  help.ExitStatuses({{kExitDone, "done"},
                     {kExitUsage, "bad usage"},
                     {kExitPort, "port cannot be opened"},
                     {kExitTable, "table error"},
                     {kExitBroker, cli::kExitBrokerSetting},
                     {kExitMeter, "meter error"}});
  // The sentence about retrying is left out where there is no broker to retry.
  if (broker::PublishingAvailable()) {
    help.Paragraph(
        "Whatever the network or the broker says later (host not found, login refused, a TLS "
        "failure) never ends it: rows stay stored and it tries again.");
  }
}

}  // namespace

// Each check written here throws at the first problem it meets, so a run reports one reason.
Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  std::size_t first = 0;
  // A leading word that does not start with '-' names the command; with none, command stays kNone,
  // and the check after the loop throws unless --help or --version was given.
  if (!args.empty() && !args[0].starts_with("-")) {
    const std::string& name = args[first++];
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
      // The action is optional here so that "audit --help" works; its absence is reported only
      // after the loop. Example: "audit verify --table t.dbf" sets auditAction to verify and
      // leaves the option reader to start at --table.
      if (first < args.size() && (args[first] == "show" || args[first] == "verify")) {
        options.auditAction = args[first++];
      } else if (first < args.size() && !args[first].starts_with("-")) {
        throw std::invalid_argument("unknown audit action \"" + args[first] +
                                    "\" (show, verify)");
      }
    } else {
      throw std::invalid_argument("unknown command \"" + name + "\"");
    }
  }
  const Command command = options.command;
  // poll and notebook store rows; publish only sends a table's rows, so publishing covers all
  // three commands.
  const bool storing = command == Command::kPoll || command == Command::kNotebook;
  const bool publishing = storing || command == Command::kPublish;
  // Reading starts after the command word and after any audit action consumed above.
  cli::OptionReader option(args, first);
  // Every option that depends on the command goes through this check; NotHere is how the reader
  // refuses an option the current command does not take, e.g. --interval with notebook.
  auto allowed = [&](bool ok) {
    if (!ok) option.NotHere();
  };
  while (option.Next()) {
    // Accepted with any command, so the help asked for can be that command's own.
    if (option.Is("--help") || option.Is("-h")) {
      options.help = option.Flag();
    } else if (option.Is("--version") && command == Command::kNone) {
      options.version = option.Flag();
    } else if (option.Is("--port")) {
      allowed(command == Command::kInfo || storing);
      options.port = option.Value();
    } else if (option.Is("--interval")) {
      allowed(command == Command::kPoll);
      // Bounded to 3 through 3600 seconds by WholeNumber; e.g. --interval 10 gives 10, and the
      // default of 3 stays when the option is absent.
      options.intervalSeconds = cli::WholeNumber(option.Name(), option.Value(), 3, 3600, "seconds");
    } else if (option.Is("--table")) {
      allowed(publishing || command == Command::kDump || command == Command::kAudit);
      options.table = option.Value();
    } else if (option.Is("--mqtt")) {
      allowed(publishing);
      options.mqtt = option.Value();
    } else if (option.Is("--mqtt-ca")) {
      allowed(publishing);
      options.mqttCa = option.Value();
    } else if (option.Is("--mqtt-password-file")) {
      allowed(publishing);
      options.mqttPasswordFile = option.Value();
    } else if (option.Is("--mqtt-password")) {
      // Refused whatever the command and before any value is read, so the password never reaches
      // Options.
      throw std::invalid_argument(
          "a password on the command line would be visible to every user; use "
          "IONLOG_MQTT_PASSWORD or --mqtt-password-file");
    } else if (option.Is("--alarms")) {
      allowed(storing);
      options.alarms = option.Value();
    } else if (option.Is("--clear")) {
      allowed(command == Command::kNotebook);
      options.clear = option.Flag();
    } else if (option.Is("--operator")) {
      allowed(storing);
      // CleanName may reduce the text to nothing, which is refused here, because an empty
      // operatorName would quietly mean the login name.
      options.operatorName = settings::CleanName(option.Value());
      if (options.operatorName.empty()) throw std::invalid_argument("--operator needs a name");
    } else if (option.Is("--strict")) {
      allowed(storing);
      options.strict = option.Flag();
    } else if (option.Is("--reason")) {
      allowed(command == Command::kNotebook);
      // A reason that cleans down to nothing counts as no reason in the checks after the loop.
      options.reason = settings::CleanName(option.Value());
    } else if (option.Is("--sample")) {
      allowed(command == Command::kPoll);
      options.sample = settings::CleanName(option.Value());
    } else if (option.Is("--csv")) {
      allowed(command == Command::kAudit);
      options.csv = option.Flag();
    } else if (option.Is("--from-start")) {
      allowed(command == Command::kPublish);
      options.fromStart = option.Flag();
    } else {
      option.Unknown();
    }
  }
  // Help and version skip the completeness checks below, so "poll --help" works without --port.
  if (options.help || options.version) return options;
  if (command == Command::kNone) throw std::invalid_argument("a command is missing");
  // Required options by command: publish needs --table and --mqtt, dump and audit need --table,
  // and info, poll and notebook need --port; ports needs nothing.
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
  // These rules relate options to each other rather than to the command, so they run after the
  // per-command requirements.
  if (options.strict && options.operatorName.empty()) {
    throw std::invalid_argument("--strict needs --operator NAME");
  }
  // With --strict, a notebook clear must say why; e.g. "notebook --port COM3 --clear --strict
  // --operator X" fails here until --reason is added.
  if (options.strict && options.clear && options.reason.empty()) {
    throw std::invalid_argument("--strict: clearing the notebook needs --reason TEXT");
  }
  // A reason only describes a clear; e.g. "notebook --port COM3 --reason calibration" without
  // --clear is refused.
  if (!options.reason.empty() && !options.clear) {
    throw std::invalid_argument("--reason goes with --clear");
  }
  // The CA file and the password file only configure a broker connection, so without --mqtt they
  // would have no use.
  if (options.mqtt.empty() && (!options.mqttCa.empty() || !options.mqttPasswordFile.empty())) {
    throw std::invalid_argument("--mqtt-ca and --mqtt-password-file need --mqtt");
  }
  // Refused before any table is made: the rows would silently go nowhere else.
  if (!options.mqtt.empty() && !broker::PublishingAvailable()) {
    throw std::invalid_argument(std::string("--mqtt: ") + broker::kPublishingUnavailable);
  }
  return options;
}

// Each command's case returns its own text; kNone breaks out of the switch to the general help at
// the end.
std::string HelpText(Command command) {
  Help help;
  switch (command) {
    case Command::kPorts:
      help.Verbatim("Usage: ionlog-logger ports")
          .Paragraph("Lists the serial ports (and the simulated meters' ports) as the window does.");
      return help.Text();
    case Command::kInfo:
      help.Verbatim("Usage: ionlog-logger info --port NAME")
          .Paragraph("Prints the meter's serial number, modes, units and channel, and exits.");
      return help.Text();
    case Command::kPoll:
      help.Verbatim(
              "Usage: ionlog-logger poll --port NAME [--interval SECONDS] [--table PATH]\n"
              "                          [--mqtt URL [--mqtt-ca FILE]\n"
              "                                      [--mqtt-password-file FILE]]\n"
              "                          [--alarms FILE] [--sample TEXT] [--operator NAME]\n"
              "                          [--strict]")
          .Paragraph(
              "Polls the meter every SECONDS (3 to 3600, default 3) and stores each result; each "
              "stored row is printed as one line of JSON. SIGINT or SIGTERM ends it. Rows the "
              "broker has not acknowledged stay due in the table (TABLE.mark beside it says how "
              "far the broker has them); on exit the logger says how many wait, per table.");
      // poll and notebook build on the same pieces, so the --table, broker, alarm, audit and exit
      // texts read the same in both.
      TableHelp(help);
      MqttHelp(help);
      AlarmsHelp(help);
      help.Option("--sample TEXT", "the note of every polled row (instead of two blanks)");
      AuditHelp(help);
      ExitHelp(help);
      return help.Text();
    case Command::kNotebook:
      help.Verbatim(
              "Usage: ionlog-logger notebook --port NAME [--table PATH] [--clear]\n"
              "                              [--mqtt URL [--mqtt-ca FILE]\n"
              "                                          [--mqtt-password-file FILE]]\n"
              "                              [--alarms FILE] [--operator NAME] [--strict]\n"
              "                              [--reason TEXT]")
          .Paragraph("Downloads the meter's notebook, stores and prints each record, and exits.")
          .Option("--clear",
                  "then clear the notebook, only when every record was stored (or was already in "
                  "the table), none was damaged and the download ran to the notebook's end")
          .Option("--reason TEXT", "why the notebook is cleared");
      TableHelp(help);
      MqttHelp(help);
      AlarmsHelp(help);
      AuditHelp(help);
      ExitHelp(help);
      return help.Text();
    case Command::kPublish:
      help.Verbatim(
              "Usage: ionlog-logger publish --table PATH [--from-start] --mqtt URL\n"
              "                             [--mqtt-ca FILE] [--mqtt-password-file FILE]")
          .Paragraph(
              "Publishes the table's rows the broker has not acknowledged, or all with "
              "--from-start, then ends, saying how many rows still wait if it was stopped.")
          .Option("--table PATH", "the table to publish")
          .Option("--from-start", "every row of the table, from its first");
      MqttHelp(help);
      ExitHelp(help);
      return help.Text();
    case Command::kDump:
      // dump does not call ExitHelp: it lists only the done, usage and table statuses.
      help.Verbatim("Usage: ionlog-logger dump --table PATH")
          .Paragraph(
              "Prints every row of a measurement table as one line of JSON, as poll and notebook "
              "print the rows they store, without changing the file (it may be open elsewhere).")
          .ExitStatuses({{kExitDone, "done"}, {kExitUsage, "bad usage"}, {kExitTable, "table error"}});
      return help.Text();
    case Command::kAudit:
      // Only audit's help lists kExitMismatch, after the usual done, usage and table statuses.
      help.Verbatim(
              "Usage: ionlog-logger audit show --table PATH [--csv]\n"
              "       ionlog-logger audit verify --table PATH")
          .Paragraph(
              "show prints the table's trail (PATH with .audit in place of its extension), one "
              "event a line, or with --csv as seq, time, offset, operator, host, program, kind, n "
              "and the event's own members. verify checks that each line names the hash of the "
              "one before and every row of the table against its last recorded hash, and says "
              "each break by line and each row added, changed or removed outside ionlog.")
          .ExitStatuses({{kExitDone, "everything matches"},
                         {kExitUsage, "bad usage"},
                         {kExitTable, "table error"},
                         {kExitMismatch, "differences"}});
      return help.Text();
    case Command::kNone:
      break;
  }
  // Reached only for kNone: the program's overview with one line for each command.
  help.Verbatim("Usage: ionlog-logger COMMAND [OPTIONS]")
      .Paragraph("Logs an ion meter's results without a window, optionally to an MQTT broker.")
      .Verbatim("Commands:")
      .Option("ports", "list the serial ports")
      .Option("info --port NAME", "show the meter's modes, units and channel")
      .Option("poll --port NAME", "poll the meter and store the results")
      .Option("notebook --port NAME", "download the meter's notebook")
      .Option("publish --table PATH --mqtt URL",
              "publish a table's rows the broker has not acknowledged")
      .Option("dump --table PATH", "print a table's rows as JSON lines")
      .Option("audit show|verify --table PATH", "print a table's trail, or check it and the table")
      .Paragraph("ionlog-logger COMMAND --help describes a command; --version shows the version.");
  ExitHelp(help);
  return help.Text();
}

}  // namespace ionlog::logger
