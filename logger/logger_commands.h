#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace ionlog::logger {

// Set by SIGINT and SIGTERM: the running command ends cleanly.
extern std::atomic<bool> g_stopRequested;

// Runs ionlog-logger with its arguments (without the program name); returns the exit status.
int RunLogger(const std::vector<std::string>& args);

}  // namespace ionlog::logger
