/*
 * Turns the ionlog-collect command line into a running Collector, giving each stage's failure its
 * own exit status. Arguments are parsed first, and help or version ends the run before any broker
 * or database setting is looked at. Broker settings are checked before the connection string, so a
 * bad broker URL reports kExitBroker even when the database string is wrong too. The filled
 * CollectorOptions then go to Collector, whose Run polls stop and gives the exit status.
 */
#include "collector/collector_setup.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "broker/publisher_setup.h"
#include "collector/collect_options.h"
#include "collector/collector.h"

#ifndef IONLOG_VERSION
#define IONLOG_VERSION "unknown"
#endif

namespace ionlog::collector {
namespace {

void Error(const std::string& text) {
  std::fprintf(stderr, "ionlog-collect: %s\n", text.c_str());
}

}  // namespace

int RunCollect(const std::vector<std::string>& args, const std::function<bool()>& stop) {
  Options options;
  try {
    options = ParseOptions(args);
  } catch (const std::invalid_argument& e) {
    // A usage error prints the parser's message and a hint, writes nothing to standard output and
    // returns kExitUsage.
    Error(e.what());
    std::fputs("Try ionlog-collect --help.\n", stderr);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitDone;
  }
  if (options.version) {
    std::printf("ionlog-collect %s\n", IONLOG_VERSION);
    return kExitDone;
  }
  CollectorOptions setup;
  try {
    setup.url = ParseCollectorUrl(options.mqtt);
    CheckClientId(options.clientId);
    // The password file and CA file as the logger reads them (the URL checked above).
    const broker::PublisherOptions read = broker::PublisherOptionsFrom(
        std::string(setup.url.tls ? "mqtts" : "mqtt") + "://127.0.0.1/p", options.mqttPasswordFile,
        options.mqttCa);
    // Only the password and CA file are taken from read; the broker address used is setup.url.
    setup.password = read.password;
    setup.caFile = read.caFile;
  } catch (const std::invalid_argument& e) {
    Error(std::string("bad broker settings: ") + e.what());
    return kExitBroker;
  }
  try {
    CheckConnectionString(options.db);
  } catch (const std::invalid_argument& e) {
    Error(e.what());
    return kExitDatabase;
  }
  setup.conninfo = options.db;
  setup.clientId = options.clientId;
  setup.queueRows = options.queueRows;
  setup.maxRetry = options.maxRetry;
  // The first retry wait is capped by the maximum, e.g. maxRetry 2 with a larger default
  // firstRetry makes both 2.
  if (setup.firstRetry > setup.maxRetry) setup.firstRetry = setup.maxRetry;

  auto collector = std::make_unique<Collector>(setup, [](const std::string& text) {
    Error(text);
    std::fflush(stderr);
  });
  const int status = collector->Run(stop);
  // Both streams are flushed here because the _Exit path below skips the flushing a normal return
  // would give.
  std::fflush(stdout);
  std::fflush(stderr);
  if (collector->Abandoned()) {
    // A thread still in a system call that has no deadline: end without waiting for it.
    collector.release();
    std::_Exit(status);
  }
  return status;
}

}  // namespace ionlog::collector
