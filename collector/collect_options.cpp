#include "collector/collect_options.h"

#include <libpq-fe.h>

#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>

namespace ionlog::collector {
namespace {

template <typename T>
T Number(const std::string& name, const std::string& text, T low, T high) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    throw std::invalid_argument(name + " takes a whole number from " + std::to_string(low) +
                                " to " + std::to_string(high) + ", not \"" + text + "\"");
  }
  return value;
}

}  // namespace

Options ParseOptions(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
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
    auto flag = [&] {
      if (inlineValue) throw std::invalid_argument(name + " takes no value");
      return true;
    };
    if (name == "--help" || name == "-h") {
      options.help = flag();
    } else if (name == "--version") {
      options.version = flag();
    } else if (name == "--mqtt") {
      options.mqtt = value();
    } else if (name == "--mqtt-ca") {
      options.mqttCa = value();
    } else if (name == "--mqtt-password-file") {
      options.mqttPasswordFile = value();
    } else if (name == "--mqtt-password" || name == "--db-password") {
      throw std::invalid_argument(
          "a password on the command line would be visible to every user; use "
          "IONLOG_MQTT_PASSWORD or --mqtt-password-file for the broker, PGPASSFILE, ~/.pgpass or "
          "PGPASSWORD for the database");
    } else if (name == "--db") {
      options.db = value();
    } else if (name == "--client-id") {
      options.clientId = value();
      if (options.clientId.empty() || options.clientId.size() > 23 * 4) {
        throw std::invalid_argument("--client-id needs a name of 1 to 92 characters");
      }
    } else if (name == "--queue") {
      options.queueRows = Number<std::size_t>(name, value(), 100, 10000000);
    } else if (name == "--max-retry") {
      options.maxRetry = std::chrono::seconds(Number<int>(name, value(), 1, 3600));
    } else {
      throw std::invalid_argument("unknown option " + name);
    }
  }
  if (options.help || options.version) return options;
  if (options.mqtt.empty()) throw std::invalid_argument("--mqtt URL is missing");
  if (options.db.empty()) throw std::invalid_argument("--db CONNINFO is missing");
  return options;
}

std::string HelpText() {
  return "Usage: ionlog-collect --mqtt URL --db CONNINFO [OPTIONS]\n"
         "Stores the results and alarms that ionlog loggers publish under one broker into one\n"
         "PostgreSQL database, each row once, and asks the loggers again for rows it missed.\n"
         "  --mqtt URL            mqtt://[USER@]HOST[:PORT][/P], or mqtts://... for TLS; takes\n"
         "                        P/+/result, P/+/alarm, P/+/state (without P: +/result ...).\n"
         "                        The password comes from IONLOG_MQTT_PASSWORD or:\n"
         "  --mqtt-password-file FILE   its first line\n"
         "  --mqtt-ca FILE        certificates to trust for mqtts (default: the system's)\n"
         "  --db CONNINFO         libpq connection string (\"host=... dbname=... user=...\" or\n"
         "                        postgresql://USER@HOST/DB); the password comes from\n"
         "                        PGPASSFILE, ~/.pgpass or PGPASSWORD, never from here\n"
         "  --client-id ID        the broker session's name (default ionlog-collect); one\n"
         "                        collector per ID and database\n"
         "  --queue ROWS          received rows waiting for the database before reading from\n"
         "                        the broker pauses (default 20000)\n"
         "  --max-retry SECONDS   longest pause between attempts to reach the broker or the\n"
         "                        database (default 60)\n"
         "SIGINT or SIGTERM ends it.\n"
         "Exit status: 0 done, 2 bad usage, 5 broker settings unusable (URL, password or CA\n"
         "file), 7 connection string does not parse, 8 the database is another collector's\n"
         "(same client id) or has a newer schema.\n";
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
  return broker::ParseBrokerUrl(text);
}

void CheckConnectionString(const std::string& conninfo) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> parsed(
      PQconninfoParse(conninfo.c_str(), &error), &PQconninfoFree);
  if (!parsed) {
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
