#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "broker/broker_url.h"

namespace ionlog::collector {

// Exit statuses of ionlog-collect; 2 and 5 mean what they mean for the logger.
enum ExitCode {
  kExitDone = 0,
  kExitUsage = 2,
  kExitBroker = 5,      // a broker setting that cannot work (URL, client id, password or CA file)
  kExitDatabase = 7,    // a connection string that does not parse
  kExitRefused = 8,     // the database is another collector's (same client id) or newer
};

struct Options {
  bool help = false;
  bool version = false;
  std::string mqtt;
  std::string mqttCa;
  std::string mqttPasswordFile;
  std::string db;
  std::string clientId = "ionlog-collect";
  std::size_t queueRows = 20000;
  std::chrono::seconds maxRetry{60};
};

// The command line without the program name. Throws std::invalid_argument with the reason.
Options ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

// The broker URL of a collector: as the logger's, but the path (the loggers' common prefix P)
// may be left out, and then the loggers' prefixes are single top-level names.
// Throws broker::BrokerUrlError.
broker::BrokerUrl ParseCollectorUrl(const std::string& text);

// Throws std::invalid_argument when the broker would refuse clientId as a client identifier.
void CheckClientId(const std::string& clientId);

// Checks a libpq connection string (key=value or postgresql:// URI) without connecting. Throws
// std::invalid_argument when it does not parse; a password in it is refused, since the command
// line is visible to every user.
void CheckConnectionString(const std::string& conninfo);

}  // namespace ionlog::collector
