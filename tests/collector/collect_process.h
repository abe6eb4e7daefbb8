/*
 * Runs the collector program as a child process for tests, with standard input and output on
 * /dev/null and standard error written to its own file in the given directory. The constructor
 * spawns the child, Wait polls for its exit, and Kill and the destructor force it down and reap
 * it. WaitForError polls the error file for expected text. pid_ becomes -1 once the child is
 * reaped, so later Kill, Wait or destruction do not reap it again.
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/file_text.h"

extern char** environ;

namespace ionlog::collector {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::FileText;

// ionlog-collect as a child process, its standard error kept in a file.
class Collect {
 public:
  Collect(const fs::path& dir, std::vector<std::string> args)
      : err_(dir / ("collect" + std::to_string(++runs_) + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The program path becomes argv[0]; the argv pointers refer into args, which outlives the
    // spawn call.
    args.insert(args.begin(), IONLOG_COLLECT_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc =
        posix_spawn(&pid_, IONLOG_COLLECT_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start ionlog-collect");
  }
  ~Collect() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void Kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Signal(int signal) { ::kill(pid_, signal); }
  // The exit status; -1 when still running after timeout or ended by a signal.
  int Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child runs. The do-while checks at least once,
      // even with a zero timeout.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return -1;
  }
  std::string Errors() const { return FileText(err_); }
  // Waits for text to be said at or after offset from of standard error; returns where it
  // ends, or 0 when it was not said in time.
  std::size_t WaitForError(const std::string& text, std::chrono::milliseconds timeout,
                           std::size_t from = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t at = std::string::npos;
    // The whole file is reread on each poll. The returned end offset can be passed back as from to
    // wait for a later message.
    while ((at = Errors().find(text, from)) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return 0;
      std::this_thread::sleep_for(20ms);
    }
    return at + text.size();
  }

 private:
  static inline int runs_ = 0;
  fs::path err_;
  pid_t pid_ = -1;
};

}  // namespace ionlog::collector
