// ionlog-logger: logs an ion meter's results without a window.

#include <clocale>
#include <csignal>
#include <string>
#include <vector>

#include "logger/logger_commands.h"

namespace {

void OnStopSignal(int) {
  ionlog::logger::g_stopRequested.store(true);
}

}  // namespace

int main(int argc, char** argv) {
  // Texts use the user's decimal and time separators, as in the window.
  std::setlocale(LC_ALL, "");
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A broker that drops the connection must not kill the process with SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  return ionlog::logger::RunLogger(std::vector<std::string>(argv + 1, argv + argc));
}
