// ionlog-collect: stores what the lab's loggers publish into one PostgreSQL database.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/collector_setup.h"

namespace {

// Written only by OnStopSignal; sig_atomic_t makes that one write valid inside a signal handler.
volatile std::sig_atomic_t g_stop = 0;

void OnStopSignal(int) {
  g_stop = 1;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A write to a socket the peer has closed then fails with an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // RunCollect gets the arguments without the program name and a stop test that reads g_stop; what
  // it returns is the exit status.
  return ionlog::collector::RunCollect(std::vector<std::string>(argv + 1, argv + argc),
                                       [] { return g_stop != 0; });
}
