/*
 * Runs ionlog-logger as a child process for tests. Logger spawns the program with standard output
 * and standard error sent to files in the given directory. Tests then poll those files through
 * Rows, Errors, WaitForRows and WaitForError, and reap the child with Wait or Running, which share
 * the cached exit status in status_. MakeTable prepares tables with chosen row numbers before a
 * run.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/support/file_text.h"

extern char** environ;

namespace ionlog::logger {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::FileText;

// Splits text into lines without their newlines. A last line without a newline, such as one still
// being written, is returned too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ionlog-logger as a child process, its output kept in files.
class Logger {
 public:
  // shellSetup, when given, runs in /bin/sh before the program (resource limits).
  Logger(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> extraEnv = {},
         const std::string& shellSetup = "")
      : out_(dir / ("out" + std::to_string(++runs_))), err_(out_.string() + ".err") {
    // Each Logger gets its own output files (out1, out2 and so on, from the static runs_ counter),
    // truncated at start. Standard input is /dev/null so the child never reads from the terminal.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The child runs in dir, so relative paths in args such as t.dbf resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    args.insert(args.begin(), IONLOG_LOGGER_PROGRAM);
    const char* program = IONLOG_LOGGER_PROGRAM;
    if (!shellSetup.empty()) {
      program = "/bin/sh";
      // With sh -c, the word after the script becomes $0 and the rest become $@. The script's exec
      // therefore replaces the shell by the program with the original arguments, keeping whatever
      // limits the setup set.
      args.insert(args.begin(), {"sh", "-c", shellSetup + "; exec \"$0\" \"$@\""});
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    // IONLOG_MQTT_PASSWORD is dropped from the inherited environment, so a child sees a password
    // only when extraEnv supplies one.
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("IONLOG_MQTT_PASSWORD=")) env.emplace_back(*e);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc =
        posix_spawn(&pid_, program, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start ionlog-logger");
  }
  // A child not yet reaped by Wait or Running is killed and reaped here, so a test that returns
  // early leaves no logger running.
  ~Logger() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) { ::kill(pid_, signal); }
  pid_t Pid() const { return pid_; }
  // The exit status, or -1 when the program is still running after timeout (or died of a
  // signal).
  int Wait(std::chrono::milliseconds timeout) {
    // Checked at least once even with a zero timeout. Once the child is reaped, later calls return
    // the stored status_. On timeout the child is left running.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // A death by signal, such as after Signal(SIGKILL), is stored as -1, the same value a
        // timeout returns.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
      }
      if (pid_ <= 0) return status_;
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  // Whether the program has not ended (looked at now, without waiting).
  bool Running() {
    int status = 0;
    if (pid_ <= 0) return false;
    // A child that has ended is reaped here and its status kept, so a later Wait returns that
    // status at once.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  bool WaitForError(const std::string& part, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Errors().find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  std::vector<std::string> Rows() const { return Lines(FileText(out_)); }
  std::string Errors() const { return FileText(err_); }
  bool WaitForRows(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Rows().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

 private:
  static inline int runs_ = 0;
  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A table with rows numbered first, first + 1, ... (VALUE the number, so every key differs).
inline void MakeTable(const fs::path& path, int first, int rows) {
  // Rows get N from first up to first + rows - 1. For example, MakeTable(p, 99997, 1) makes one
  // row with N 99997 and VALUE "99997".
  table::CreateMeasurementTable(path, "");
  table::MeasurementTable table;
  table.Open(path);
  for (int n = first; n < first + rows; ++n) {
    table.Append();
    table.FieldByName("N").SetAsInteger(n);
    table.FieldByName("VALUE").SetAsText(std::to_string(n));
    table.Post();
  }
  table.Close();
}

}  // namespace ionlog::logger
