/*
 * Runs the ionlog-sim program as a child process and reads its combined output through a pipe. The
 * first line announces a name and a device path, which is also linked under Ports(). The tests
 * talk to that device through PcLine, then check the exit status and the removal of the link.
 * Program owns the child: it kills and reaps a child that is still running when it is destroyed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "device/protocol/command_codes.h"
#include "tests/sim/pc_line.h"
#include "tests/sim/runtime_dir.h"

// The test's own environment is handed to the child by posix_spawn.
extern char** environ;

namespace ionlog::sim {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ionlog-sim run as a child process, its stdout read through a pipe.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    // O_CLOEXEC keeps the pipe out of the child except where dup2 places the write end on stdout
    // and stderr.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    out_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    // The program path becomes argv[0].
    args.insert(args.begin(), IONLOG_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The parent then closes its write end, so that reads see end of file once the child exits.
    int rc = posix_spawn(&pid_, IONLOG_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("cannot start ionlog-sim");
  }
  // A child that has not been waited for is killed and reaped; Wait sets pid_ to -1 so a finished
  // child is left alone.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Output up to the first newline (or everything until the program ends).
  std::string ReadLine(milliseconds timeout) {
    std::string text;
    char c = 0;
    pollfd p{out_, POLLIN, 0};
    // Reads one byte per poll, so the timeout applies to each byte. The loop stops at a timeout,
    // at end of file, or at a newline, which is not returned.
    while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && ::read(out_, &c, 1) == 1) {
      if (c == '\n') break;
      text += c;
    }
    return text;
  }
  std::string ReadAll() {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out_, buffer, sizeof buffer)) > 0) text.append(buffer, buffer + n);
    return text;
  }
  // Sends signal (when given) and returns the exit status.
  int Wait(int signal = 0) {
    if (signal != 0) ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives -1, so 0 after SIGTERM or SIGINT means the program caught it
    // and exited normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

class IonlogSimProgram : public testing::RuntimeDirTest {};

TEST_F(IonlogSimProgram, ServesUnderItsNameAndRemovesTheLinkOnSigterm) {
  // bad-inner=1 should damage the first notebook record's inner checksum, which is checked below.
  Program sim({"--name", "BENCH", "--syn-interval", "250", "--fault", "bad-inner=1"});
  std::istringstream line(sim.ReadLine(milliseconds(5000)));
  std::string name, path;
  line >> name >> path;
  ASSERT_EQ(name, "BENCH");
  EXPECT_EQ(fs::read_symlink(Ports() / "BENCH"), path);

  testing::PcLine pc(path);
  ASSERT_TRUE(pc.AwaitReady(milliseconds(2000)));
  pc.SendCommand(device::cmdPoll);
  testing::Bytes reply = pc.ReadReply(31);
  ASSERT_EQ(reply.size(), 31u);
  EXPECT_TRUE(testing::OuterChecksumOk(reply));
  // Straight after an exchange the meter is not listening yet: the handshake is not optional.
  pc.SendCommand(device::cmdReadNotebook);
  // Within 150 ms no byte comes back for a command sent without waiting for the ready signal.
  EXPECT_TRUE(pc.Read(31, milliseconds(150)).empty());
  ASSERT_TRUE(pc.AwaitReady(milliseconds(2000)));
  pc.SendCommand(device::cmdReadNotebook);
  // After a new handshake the record arrives in full, with a sound outer frame but a failing inner
  // checksum.
  testing::Bytes record = pc.Read(31, milliseconds(426));
  ASSERT_EQ(record.size(), 31u);
  EXPECT_FALSE(testing::InnerChecksumOk(record)) << "the fault option reached the meter";

  EXPECT_EQ(sim.Wait(SIGTERM), 0);
  // symlink_status also sees a dangling link, so this proves the link itself was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Ports() / "BENCH")));
}

TEST_F(IonlogSimProgram, TakesSim1ByDefaultAndEndsOnSigint) {
  Program sim({});
  // Without --name the announced name is SIM1.
  EXPECT_EQ(sim.ReadLine(milliseconds(5000)).substr(0, 5), "SIM1 ");
  EXPECT_EQ(sim.Wait(SIGINT), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Ports() / "SIM1")));
}

TEST_F(IonlogSimProgram, HelpExplainsOptionsFaultsAndTheStateFormat) {
  Program sim({"--help"});
  std::string help = sim.ReadAll();
  EXPECT_EQ(sim.Wait(), 0);
  for (const char* word :
       {"--name", "--state", "--fault", "--syn-interval", "--pace", "no-syn", "fast-syn", "noise",
        "bad-outer", "bad-inner", "short-reply", "no-clear-ack", "\"notebook\"", "\"modes\""}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
}

TEST_F(IonlogSimProgram, BadArgumentsEndWithAMessage) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--fault", "bogus"},
                                        {"--name", "../x"},
                                        {"--syn-interval"},
                                        {"--syn-interval", "0"},
                                        {"--state", "/nonexistent.json"},
                                        {"--frobnicate", "1"}}) {
    // Each case is one bad option: an unknown fault, a name with a path part, a missing or zero
    // interval, a missing state file, or an unknown flag.
    Program sim(args);
    EXPECT_FALSE(sim.ReadAll().empty()) << args[0];
    EXPECT_EQ(sim.Wait(), 2) << args[0];
  }
  // No bad start leaves the ports directory behind.
  EXPECT_FALSE(fs::exists(Ports()));
}

}  // namespace
}  // namespace ionlog::sim
