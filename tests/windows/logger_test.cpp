#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "table/measurement_table.h"
#include "tests/support/temp_dir.h"
#include "tests/support/file_text.h"

// ionlog-logger.exe against the simulated meter behind COM1 (see CMakeLists.txt), run as a user
// runs it: its own process and console, its output in files, a poll ended by Ctrl+C.
namespace ionlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr DWORD kStillRunning = STILL_ACTIVE;

fs::path BesideThisProgram(const char* relative) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return (fs::path(self).parent_path() / relative).lexically_normal();
}

using test::FileText;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

HANDLE Inheritable(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ionlog-logger.exe in a console of its own, as when started from a shortcut, with standard
// output and error in NAME.out and NAME.err in folder.
class Logger {
 public:
  Logger(const fs::path& folder, const std::string& name, const std::wstring& args)
      : out_(folder / (name + ".out")), err_(folder / (name + ".err")) {
    const HANDLE in = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = Inheritable(out_, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = Inheritable(err_, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::wstring line = L"\"" + BesideThisProgram(IONLOG_LOGGER_PROGRAM).wstring() + L"\" " + args;
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NEW_CONSOLE,
                         nullptr, folder.c_str(), &startup, &process_);
    for (HANDLE h : {in, out, err}) ::CloseHandle(h);
    if (!started) throw std::runtime_error("cannot start ionlog-logger.exe");
  }
  ~Logger() {
    if (Running()) ::TerminateProcess(process_.hProcess, 1);
    ::CloseHandle(process_.hThread);
    ::CloseHandle(process_.hProcess);
  }
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool Running() const { return ::WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // Ctrl+C in the logger's console window: this program joins that console for the moment it
  // takes to send the event to it.
  bool InterruptByCtrlC() const {
    ::FreeConsole();
    bool sent = ::AttachConsole(process_.dwProcessId) &&
                ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    ::FreeConsole();
    return sent;
  }
  // The exit status, or -1 while it still runs after timeout.
  int Wait(std::chrono::milliseconds timeout) const {
    if (::WaitForSingleObject(process_.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0) {
      return -1;
    }
    DWORD status = kStillRunning;
    ::GetExitCodeProcess(process_.hProcess, &status);
    return static_cast<int>(status);
  }
  std::vector<std::string> Rows() const { return Lines(FileText(out_)); }
  // Windows line ends made "\n".
  std::string Out() const {
    std::string text;
    for (const std::string& line : Rows()) text += line + "\n";
    return text;
  }
  std::string Errors() const { return FileText(err_); }
  bool WaitForRows(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Rows().size() < count) {
      if (std::chrono::steady_clock::now() > deadline || !Running()) return Rows().size() >= count;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

 private:
  fs::path out_, err_;
  PROCESS_INFORMATION process_{};
};

class WindowsLoggerTest : public testing::Test {
 protected:
  // Ctrl+C sent to a logger's console reaches this program too while it is attached there.
  // A handler, not the ignore flag: that flag would be inherited by the loggers started later.
  static void SetUpTestSuite() {
    ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  }

  test::TempDir dir_;
};

TEST_F(WindowsLoggerTest, InfoDescribesTheMeter) {
  Logger logger(dir_.Path(), "info", L"info --port COM1");
  ASSERT_EQ(logger.Wait(60s), kExitDone) << logger.Errors();
  const std::string out = logger.Out();
  for (const char* line : {"Serial number: ", "\nMode: ", "\nModes:\n", "\nUnit: ", "\nChannel: "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
  }
}

TEST_F(WindowsLoggerTest, PollStoresRowsUntilCtrlC) {
  Logger logger(dir_.Path(), "poll", L"poll --port COM1 --table poll.dbf");
  ASSERT_TRUE(logger.WaitForRows(2, 30s)) << logger.Errors();
  ASSERT_TRUE(logger.InterruptByCtrlC()) << ::GetLastError();
  ASSERT_EQ(logger.Wait(20s), kExitDone) << logger.Errors();
  const std::vector<std::string> rows = logger.Rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rfind("{\"n\":" + std::to_string(i + 1) + ",\"device\":3,\"mode\":1,", 0),
              0u)
        << rows[i];
    EXPECT_NE(rows[i].find(R"("notebook_entry":null,"note":"","table":"poll.dbf",)"),
              std::string::npos)
        << rows[i];
  }
  // Closed cleanly: every printed row is in the table, header and index written.
  table::MeasurementTable table;
  table.Open(dir_.Path() / "poll.dbf");
  EXPECT_EQ(table.RecordCount(), rows.size());
  EXPECT_TRUE(fs::exists(dir_.Path() / "poll.mdx"));
}

// The notebook goes into the table once; the table stays for the native build to open
// (scripts/test-windows.sh).
TEST(WindowsLogger, NotebookStoredOnceIntoTheTable) {
  const fs::path folder = BesideThisProgram(IONLOG_LOGGER_RUN_FOLDER);
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    Logger logger(folder, "notebook", L"notebook --port COM1 --table notebook.dbf");
    ASSERT_EQ(logger.Wait(60s), kExitDone) << logger.Errors();
    const std::vector<std::string> rows = logger.Rows();
    ASSERT_EQ(rows.size(), 5u) << logger.Errors();
    for (std::size_t k = 1; k <= rows.size(); ++k) {
      EXPECT_NE(rows[k - 1].find("\"notebook_entry\":" + std::to_string(k) +
                                 ",\"note\":\"Блокнот 00" + std::to_string(k) +
                                 "\",\"table\":\"notebook.dbf\","),
                std::string::npos)
          << rows[k - 1];
    }
  }
  {
    // Read again: every record is already there.
    Logger again(folder, "notebook-again", L"notebook --port COM1 --table notebook.dbf");
    ASSERT_EQ(again.Wait(60s), kExitDone) << again.Errors();
    EXPECT_TRUE(again.Rows().empty());
    EXPECT_NE(again.Errors().find("5 records, 0 stored, 5 already in the table"),
              std::string::npos)
        << again.Errors();
  }
  table::MeasurementTable table;
  table.Open(folder / "notebook.dbf");
  EXPECT_EQ(table.RecordCount(), 5u);
  int k = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    ++k;
    EXPECT_EQ(table.FieldByName("N").AsInteger(), k);
    EXPECT_EQ(std::stoi(table.FieldByName("NNOTE").AsText()), k);
  }
}

TEST_F(WindowsLoggerTest, BrokerOptionsAreRefusedBeforeAnyTableIsMade) {
  Logger logger(dir_.Path(), "mqtt", L"poll --port COM1 --mqtt mqtt://127.0.0.1/lab");
  EXPECT_EQ(logger.Wait(30s), kExitUsage);
  EXPECT_NE(logger.Errors().find("MQTT is not available in this build"), std::string::npos)
      << logger.Errors();
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) made.push_back(entry.path());
  EXPECT_EQ(made.size(), 2u);  // mqtt.out and mqtt.err
}

}  // namespace
}  // namespace ionlog
