/*
 * Runs the built logger and collector programs as child processes and checks their help texts and
 * how they refuse broker settings. RunProgram spawns a program in a temporary folder, captures its
 * standard error to a file and waits for it under a deadline. AllHelp gathers every help text so
 * one test can check their layout and the wording of exit status 5. The settings test gives each
 * bad URL or client id to the collector and, where it applies, to the logger. It expects status 5
 * with the reason, and no table made.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/help_text.h"
#include "collector/collect_options.h"
#include "logger/logger_options.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace ionlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int status = -1;  // -1: still running after the time given (then killed)
  std::string errors;
};

// Runs program with args in dir, its standard error kept.
Outcome RunProgram(const fs::path& dir, const char* program, std::vector<std::string> args,
            std::chrono::milliseconds timeout = 10s) {
  const fs::path err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input and output go to /dev/null; only standard error is kept, truncated at each run.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // addchdir_np is a glibc extension; the child starts in dir, so a relative table path like t.dbf
  // would be made in the temporary folder.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  // argv points into args, which this function holds by value, so the pointers stay valid through
  // the spawn; the program is argv[0] and posix_spawn does not search PATH.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + program);
  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Polls every 10 ms instead of blocking, so a child that never exits can be killed at the
  // deadline, reaped, and reported with status -1.
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      outcome.errors = test::FileText(err);
      return outcome;
    }
    std::this_thread::sleep_for(10ms);
  }
  // A child ended by a signal also reports -1.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.errors = test::FileText(err);
  return outcome;
}

// Every help text the two programs have, by name.
std::vector<std::pair<std::string, std::string>> AllHelp() {
  using Command = logger::Options::Command;
  std::vector<std::pair<std::string, std::string>> all;
  // Seven logger commands plus the collector give eight texts, each named for failure traces.
  for (const auto& [name, command] : {std::pair{"logger", Command::kNone},
                                      {"logger poll", Command::kPoll},
                                      {"logger notebook", Command::kNotebook},
                                      {"logger publish", Command::kPublish},
                                      {"logger info", Command::kInfo},
                                      {"logger ports", Command::kPorts},
                                      {"logger dump", Command::kDump}}) {
    all.emplace_back(name, logger::HelpText(command));
  }
  all.emplace_back("collect", collector::HelpText());
  return all;
}

// One layout, and status 5 in the same words wherever a broker is involved.
TEST(BrokerSettings, HelpSaysStatusFiveInOneWording) {
  const std::string five = "5 " + std::string(cli::kExitBrokerSetting) + ";";
  for (const auto& [name, text] : AllHelp()) {
    SCOPED_TRACE(name);
    std::istringstream lines(text);
    std::string flat;
    // Wrapped lines are joined with single spaces so a phrase split across lines is still found
    // below.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), cli::HelpText::kWidth) << line;
      flat += (flat.empty() ? "" : " ") + line;
    }
    // Only info, ports and dump use no broker: the status 5 wording must be in every other text
    // and absent from these three.
    const bool broker = name != "logger info" && name != "logger ports" && name != "logger dump";
    EXPECT_EQ(flat.find(five) != std::string::npos, broker) << text;
    if (broker) {
      EXPECT_NE(flat.find("never ends it"), std::string::npos) << text;
    }
  }
}

// Settings no broker could take end either program with status 5 and the reason, before any
// connection: today's client library would drop such a user name (an anonymous login) or
// refuse such a client id at every attempt, and no lookup finds such a host.
TEST(BrokerSettings, NamesAndHostsNoBrokerTakesEndWithStatusFive) {
  test::TempDir dir;
  struct Case {
    std::string url;
    std::string clientId;  // the collector's; empty: its default
    const char* message;
  };
  const Case cases[] = {
      {"mqtt://ann\xE4@127.0.0.1:1/lab/ann", "", "user name is not UTF-8"},
      {"mqtt://\xC3@127.0.0.1:1/lab/ann", "", "user name is not UTF-8"},
      {"mqtt://ann\x01@127.0.0.1:1/lab/ann", "", "user name holds control characters"},
      {"mqtt://ann\x1B[1m@127.0.0.1:1/lab/ann", "", "user name holds control characters"},
      {"mqtt://ho st:1/lab/ann", "", "not a valid host name"},
      {"mqtt://h\xFFst:1/lab/ann", "", "not a valid host name"},
      {"mqtt://ho\x7Fst:1/lab/ann", "", "not a valid host name"},
      {"mqtt://[::g]:1/lab/ann", "", "IPv6"},
      {"mqtt://127.0.0.1:1/lab/ann", "id\x01", "--client-id holds control characters"},
      {"mqtt://127.0.0.1:1/lab/ann", "id\n2", "--client-id holds control characters"},
      {"mqtt://127.0.0.1:1/lab/ann", "id\xE4", "--client-id is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.url) + " " + testing::PrintToString(c.clientId));
    // The collector also needs --db; port 1 on this host reaches no database, and the expected
    // status is the broker one.
    std::vector<std::string> collect = {"--mqtt", c.url, "--db", "host=127.0.0.1 port=1 dbname=x"};
    if (!c.clientId.empty()) collect.insert(collect.end(), {"--client-id", c.clientId});
    const Outcome collector = RunProgram(dir.Path(), IONLOG_COLLECT_PROGRAM, collect);
    EXPECT_EQ(collector.status, collector::kExitBroker) << collector.errors;
    EXPECT_NE(collector.errors.find(c.message), std::string::npos) << collector.errors;
    if (!c.clientId.empty()) continue;  // the logger takes no client id

    // A poll with a port that does not exist must still end with the broker status and the reason,
    // and without creating t.dbf.
    const Outcome logger = RunProgram(dir.Path(), IONLOG_LOGGER_PROGRAM,
                               {"poll", "--port", "/nonexistent", "--table", "t.dbf", "--mqtt", c.url});
    EXPECT_EQ(logger.status, logger::kExitBroker) << logger.errors;
    EXPECT_NE(logger.errors.find(c.message), std::string::npos) << logger.errors;
    EXPECT_FALSE(fs::exists(dir.Path() / "t.dbf")) << "a table made for rows that go nowhere";
  }
  // The same names written properly are taken (the broker, not there, is then retried).
  const Outcome good = RunProgram(dir.Path(), IONLOG_COLLECT_PROGRAM,
                           {"--mqtt", "mqtt://метр@localhost:1/lab", "--db",
                            "host=127.0.0.1 port=1 dbname=x", "--client-id", "сборщик-1"},
                           2s);
  // -1 means the collector was still running at the 2 s deadline and was killed: the non-ASCII
  // user name and client id passed the check, and it went on retrying the absent broker.
  EXPECT_EQ(good.status, -1) << good.errors;
}

}  // namespace
}  // namespace ionlog
