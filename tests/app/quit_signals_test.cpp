/*
 * Checks that SIGTERM and SIGHUP end the application the way Quit does: polling stops, the meter
 * receives a stop command, the settings are written and the table is closed complete. The first
 * test sends each signal to the test process itself, with a window, a simulated meter and two
 * polled rows. The second spawns the real program on the offscreen platform and judges it from
 * outside, using the lock on its table file, its exit status and its settings file. Held and
 * HeaderRecordCount inspect files without opening them through the table classes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <fstream>
#include <thread>

#include "app/close_up_combo_box.h"
#include "app/quit_signals.h"
#include "device/protocol/command_codes.h"
#include "device/task/current_task.h"
#include "device/task/task_registry.h"
#include "table/measurement_table.h"
#include "tests/app/meter_fixture.h"
#include "tests/support/file_text.h"

// posix_spawn takes the environment explicitly, so the child gets this process's environment.
extern char** environ;

namespace ionlog::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether another open file description holds the file's lock (the window's open table).
bool Held(const fs::path& file) {
  // flock locks belong to an open file description, so this fresh description conflicts with the
  // lock the program holds.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened counts as not held.
  if (fd < 0) return false;
  // LOCK_NB fails at once instead of waiting, and any failure counts as held. A lock that is
  // obtained is dropped by the close that follows.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

std::uint32_t HeaderRecordCount(const fs::path& file) {
  const std::string bytes = FileText(file);
  // A file shorter than 8 bytes gives 0.
  if (bytes.size() < 8) return 0;
  // Bytes 4 to 7 are the record count, low byte first, as in a dBase header. For example, bytes 02
  // 00 00 00 give 2.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[4]) |
                                    static_cast<unsigned char>(bytes[5]) << 8 |
                                    static_cast<unsigned char>(bytes[6]) << 16 |
                                    static_cast<unsigned char>(bytes[7]) << 24);
}

using QuitSignalTest = MeterTest;

// A signal in the middle of polling ends the window as Quit does: the meter told to stop, the
// settings saved, and the table closed with every row in its header and index.
TEST_F(QuitSignalTest, SigtermAndSighupEndTheWindowAsQuitDoes) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    // Each signal gets its own table and settings file, so the second run does not see the first's
    // output.
    const fs::path table = dir_.Path() / ("signal" + std::to_string(signal) + ".dbf");
    const fs::path ini = dir_.Path() / ("signal" + std::to_string(signal) + ".ini");
    // This replaces the fixture's window with one that uses this settings file.
    CreateWindow(ini);
    app::TMainForm& w = Window();
    // Without this handler, the signals sent below would end the test process itself.
    app::CloseOnQuitSignals(w);
    // Shown first: the first show restores the (empty) stored table.
    w.show();
    w.Tables().NewTable(table.string());
    w.MIRefreshPClick();
    w.PortComboBox->setCurrentIndex(w.PortComboBox->findText(port_));
    w.StartButton->click();
    // A suspended current task means polling has started and is waiting for the next tick.
    ASSERT_TRUE(WaitUntil([&] { return device::CurrentTask()->IsSuspended(); }));
    for (int poll = 0; poll < 2; ++poll) {
      // The tick is called directly instead of waiting for the timer. Poll 0 must reach 1 record
      // and poll 1 must reach 2.
      w.Timer1Timer();
      ASSERT_TRUE(WaitUntil([&] {
        return w.TargetDbf.RecordCount() == static_cast<std::uint32_t>(poll + 1) &&
               device::CurrentTask()->IsSuspended();
      }));
    }
    // Commands are counted before the signal, so only later commands are searched for the stop.
    const std::size_t commandsBefore = Meter().ReceivedCommands().size();

    ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_EQ(device::LiveTaskCount(), 0);
    const auto commands = Meter().ReceivedCommands();
    EXPECT_TRUE(std::any_of(commands.begin() + static_cast<std::ptrdiff_t>(commandsBefore),
                            commands.end(),
                            [](const auto& c) { return c.code == device::cmdStop; }));
    EXPECT_NE(FileText(ini).find("MainForm_Width="), std::string::npos);
    // The window goes as it does after Quit, the table with it.
    window_.reset();
    // Two records, one per poll.
    EXPECT_EQ(HeaderRecordCount(table), 2u);
    table::MeasurementTable reopened;
    reopened.Open(table);
    EXPECT_EQ(reopened.RecordCount(), 2u);
    fs::path index = table;
    // replace_extension changes index in place, to the .mdx beside the table.
    EXPECT_GT(fs::file_size(index.replace_extension(".mdx")), 0u);
  }
  EXPECT_TRUE(errors_.empty());
}

// The program itself: up with a table open, SIGTERM ends it with status 0, its settings saved
// and its table released, without a display.
TEST(QuitSignalProgramTest, SigtermEndsTheProgramAsQuitDoes) {
  TempDir dir;
  const fs::path table = dir.Path() / "t.dbf";
  // The settings file points the program at an empty table, so it opens that table at start.
  table::CreateMeasurementTable(table, "");
  std::ofstream(dir.Path() / "INI.ini", std::ios::binary)
      << "[Main]\r\nDB=" << table.string() << "\r\n";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child runs in the temporary folder, where it finds INI.ini.
  posix_spawn_file_actions_addchdir_np(&actions, dir.Path().c_str());
  const fs::path err = dir.Path() / "err";
  // The child's stderr goes to a file that the failure messages print.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // argv needs non-const char*, hence the arrays.
  char program[] = IONLOG_PROGRAM;
  char platform[] = "-platform";
  char offscreen[] = "offscreen";
  char* argv[] = {program, platform, offscreen, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The lock on the table shows the program is up with the table open; this waits at most 20 s for
  // it.
  while (!Held(table) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(Held(table));
  ::kill(pid, SIGTERM);
  int status = 0;
  // This waits up to 1000 × 10 ms, which is 10 s.
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // A child still running is killed and reaped before the test fails.
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "still running 10 s after SIGTERM";
  }
  // An exit by signal means the default action ended the program, not its own quit path.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": "
                                 << FileText(err);
  EXPECT_EQ(WEXITSTATUS(status), 0) << FileText(err);
  EXPECT_NE(FileText(dir.Path() / "INI.ini").find("MainForm_Width="), std::string::npos);
  // After exit, the table's lock is gone.
  EXPECT_FALSE(Held(table));
}

}  // namespace
}  // namespace ionlog::test
