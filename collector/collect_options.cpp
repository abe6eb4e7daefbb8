/*
 * Turns ionlog-collect's command line into Options and checks the broker and database settings
 * before anything connects. ParseOptions only reads values and checks their form and range.
 * CheckClientId, ParseCollectorUrl and CheckConnectionString check the broker and database
 * settings by their content. Each function reports a problem by throwing, which leaves the mapping
 * to an exit status to its caller. HelpText builds the --help page in the shared cli::HelpText
 * layout, and its exit list uses the ExitCode values.
 */
#include "collector/collect_options.h"

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>

#include "cli/help_text.h"
#include "cli/options.h"

namespace ionlog::collector {
Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  cli::OptionReader option(args);
  while (option.Next()) {
    if (option.Is("--help") || option.Is("-h")) {
      // --help and --version are flags, so "--help=x" is bad usage.
      options.help = option.Flag();
    } else if (option.Is("--version")) {
      options.version = option.Flag();
    } else if (option.Is("--mqtt")) {
      options.mqtt = option.Value();
    } else if (option.Is("--mqtt-ca")) {
      options.mqttCa = option.Value();
    } else if (option.Is("--mqtt-password-file")) {
      options.mqttPasswordFile = option.Value();
    } else if (option.Is("--mqtt-password") || option.Is("--db-password")) {
      // Refused even before its value is read, so the password never reaches the Options.
      throw std::invalid_argument(
          "a password on the command line would be visible to every user; use "
          "IONLOG_MQTT_PASSWORD or --mqtt-password-file for the broker, PGPASSFILE, ~/.pgpass or "
          "PGPASSWORD for the database");
    } else if (option.Is("--db")) {
      options.db = option.Value();
    } else if (option.Is("--client-id")) {
      options.clientId = option.Value();
      // 92 is 23 * 4; the test counts the bytes of the string.
      if (options.clientId.empty() || options.clientId.size() > 23 * 4) {
        throw std::invalid_argument("--client-id needs a name of 1 to 92 characters");
      }
    } else if (option.Is("--queue")) {
      // Range 100 to 10,000,000 rows; "--queue=50" or "--queue 2k" throws a message naming the
      // option, the range and "rows".
      options.queueRows = cli::WholeNumber<std::size_t>(option.Name(), option.Value(), 100,
                                                        10000000, "rows");
    } else if (option.Is("--max-retry")) {
      // WholeNumber is instantiated for int here, deduced from the bounds 1 and 3600, and the
      // result becomes whole seconds.
      options.maxRetry =
          std::chrono::seconds(cli::WholeNumber(option.Name(), option.Value(), 1, 3600, "seconds"));
    } else {
      option.Unknown();
    }
  }
  // With help or version the required options may be missing.
  if (options.help || options.version) return options;
  if (options.mqtt.empty()) throw std::invalid_argument("--mqtt URL is missing");
  if (options.db.empty()) throw std::invalid_argument("--db CONNINFO is missing");
  return options;
}

// Each Option line is laid out by cli::HelpText, so a long option name such as
// "--mqtt-password-file FILE" puts its text on the next line at column 25.
std::string HelpText() {
  cli::HelpText help;
  help.Verbatim("Usage: ionlog-collect --mqtt URL --db CONNINFO [OPTIONS]")
      .Paragraph(
          "Stores the results and alarms that ionlog loggers publish under one broker into one "
          "PostgreSQL database, each row once, and asks the loggers again for rows it missed.")
      .Option("--mqtt URL",
              "mqtt://[USER@]HOST[:PORT][/P], or mqtts://... for TLS; takes P/+/result, "
              "P/+/alarm, P/+/state (without P: +/result ...). USER is the broker login; the "
              "password comes from IONLOG_MQTT_PASSWORD or:")
      .Option("--mqtt-password-file FILE", "its first line")
      .Option("--mqtt-ca FILE", "certificates to trust for mqtts (default: the system's)")
      .Option("--db CONNINFO",
              "libpq connection string (\"host=... dbname=... user=...\" or "
              "postgresql://USER@HOST/DB); the password comes from PGPASSFILE, ~/.pgpass or "
              "PGPASSWORD, never from here")
      .Option("--client-id ID",
              "the broker session's name (default ionlog-collect), UTF-8 without control "
              "characters; one collector per ID and database")
      .Option("--queue ROWS",
              "received rows waiting for the database before reading from the broker pauses "
              "(default 20000)")
      .Option("--max-retry SECONDS",
              "longest pause between attempts to reach the broker or the database (default 60)")
      .Paragraph("SIGINT or SIGTERM ends it.")
      .ExitStatuses({{kExitDone, "done"},
                     {kExitUsage, "bad usage"},
                     {kExitBroker, cli::kExitBrokerSetting},
                     {kExitDatabase, "connection string does not parse"},
                     {kExitRefused,
                      "the database is another collector's (same client id) or has a newer "
                      "schema"}})
      .Paragraph(
          "Whatever the network, the broker or the database says later (host not found, login "
          "refused, a TLS failure) never ends it: it tries again.");
  return help.Text();
}

void CheckClientId(const std::string& clientId) {
  // The client library refuses such an id only when connecting, again and again.
  if (const std::string problem = broker::MqttTextProblem(clientId); !problem.empty()) {
    throw std::invalid_argument("--client-id " + problem);
  }
}

broker::BrokerUrl ParseCollectorUrl(const std::string& text) {
  const std::size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    const std::size_t slash = text.find('/', scheme + 3);
    // No path, or an empty one: every logger's prefix is one top-level name.
    if (slash == std::string::npos || slash + 1 == text.size()) {
      broker::BrokerUrl url = broker::ParseBrokerUrl(text.substr(0, slash) + "/p");
      url.prefix.clear();
      return url;
    }
  }
  // A URL without "://" goes unchanged to ParseBrokerUrl, which reports what is wrong with it.
  return broker::ParseBrokerUrl(text);
}

void CheckConnectionString(const std::string& conninfo) {
  char* error = nullptr;
  // The parsed option array is owned by the unique_ptr, so it is freed by PQconninfoFree on every
  // path, the throwing ones included.
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(conninfo.c_str(), &error), &PQconninfoFree);
  if (!parsed) {
    // On failure libpq may leave the message null, which it does when it ran out of memory.
    // Otherwise the message is owned by the caller and released with PQfreemem.
    std::string reason = error != nullptr ? error : "out of memory";
    PQfreemem(error);
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    throw std::invalid_argument("the connection string does not parse: " + reason);
  }
  for (const PQconninfoOption* o = parsed.get(); o->keyword != nullptr; ++o) {
    if (std::string(o->keyword) == "password" && o->val != nullptr) {
      throw std::invalid_argument(
          "the connection string holds a password, visible to every user; put it in PGPASSFILE, "
          "~/.pgpass or PGPASSWORD");
    }
  }
}

}  // namespace ionlog::collector
