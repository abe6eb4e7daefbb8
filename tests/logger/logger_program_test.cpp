/*
 * Runs the real ionlog-logger in child processes against a simulated meter reached through its
 * SlavePath and a broker started by the test. Each command is judged by what the child leaves
 * behind: its exit status, its standard output and standard error, the table files and publish
 * mark on disk, the messages a subscriber received and the commands the meter recorded. The
 * fixture gives each test a fresh temporary directory. The Logger destructor ends any child still
 * running when a test returns early.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "broker/publish_mark.h"
#include "device/protocol/command_codes.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/rows_ahead.h"
#include "tests/support/temp_dir.h"
#include "tests/logger/logger_process.h"

namespace ionlog::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MqttBroker;
using test::MqttSubscriber;

class LoggerTest : public testing::Test {
 protected:
  // Always sets a 250 ms syn_interval over whatever the caller passed. Calling it again replaces
  // the meter with a fresh one, which the repeated-reading test relies on.
  void StartMeter(sim::MeterOptions options = {}) {
    options.syn_interval = 250ms;
    meter_ = std::make_unique<sim::SimulatedMeter>(std::move(options));
  }
  // No --interval is given, so polling runs with the program's default. The relative t.dbf lands
  // in dir_ because Logger starts the child there.
  std::vector<std::string> PollArgs(const std::string& mqtt) const {
    return {"poll", "--port", meter_->SlavePath(), "--table", "t.dbf", "--mqtt", mqtt};
  }
  // Codes are kept in the order the meter received them, so the last entries are the last commands
  // sent.
  std::vector<int> CommandCodes() const {
    std::vector<int> codes;
    for (const auto& c : meter_->ReceivedCommands()) codes.push_back(c.code);
    return codes;
  }

  test::TempDir dir_;
  std::unique_ptr<sim::SimulatedMeter> meter_;
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Searching again from at + 1 counts overlapping matches: "aa" occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(LoggerTest, PollPublishesEachStoredRowAndEndsCleanlyOnSigterm) {
  StartMeter();
  MqttBroker broker;
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  Logger logger(dir_.Path(), PollArgs(broker.Url("lab/meter1")));
  // The first poll goes at once, the next after the interval.
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 1, 10s)) << logger.Errors();
  ASSERT_TRUE(logger.WaitForRows(1, 2s));
  const std::string row = logger.Rows().front();
  // The published payload must equal the printed line byte for byte, so standard output and the
  // broker carry the same row text.
  EXPECT_EQ(sub.Payloads("lab/meter1/result").front(), row);
  EXPECT_TRUE(row.starts_with(R"({"n":1,"device":3,"mode":1,"channel":1,"unit":"pH",)"
                              R"("ion":"H⁺","value":)"))
      << row;
  EXPECT_NE(row.find(R"(,"notebook_entry":null,"note":"","table":"t.dbf",)"), std::string::npos)
      << row;
  // Exactly one status message so far: online, sent once connected.
  EXPECT_EQ(sub.Payloads("lab/meter1/status"), std::vector<std::string>{"online"});

  logger.Signal(SIGTERM);
  EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();
  // The two stop frames end the exchange, as when Stop is pressed in the window.
  const std::vector<int> codes = CommandCodes();
  // At least three codes: the two stop frames checked below and at least one command before them.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[codes.size() - 1], device::cmdStop);
  EXPECT_EQ(codes[codes.size() - 2], device::cmdStop);
  // offline is the second status message, published on the way out after SIGTERM.
  ASSERT_TRUE(sub.WaitFor("lab/meter1/status", 2, 3s));
  EXPECT_EQ(sub.Payloads("lab/meter1/status").back(), "offline");

  // Header and index were written: the table opens as the window opens it, with every row.
  table::MeasurementTable table;
  table.Open(dir_.Path() / "t.dbf");
  EXPECT_EQ(table.RecordCount(), logger.Rows().size());
  table.Close();
  EXPECT_TRUE(fs::exists(dir_.Path() / "t.mdx"));
  // Everything acknowledged: the mark holds the last row's key, and nothing is said to wait.
  const auto mark = broker::PublishMark::Read(dir_.Path() / "t.dbf");
  // The mark must exist and hold a key. Which row the key belongs to is not compared here.
  ASSERT_TRUE(mark && mark->key);
  EXPECT_EQ(logger.Errors().find("wait for the broker"), std::string::npos) << logger.Errors();
}

TEST_F(LoggerTest, RowsStoredBeforeAKillArriveAfterTheRestart) {
  StartMeter();
  MqttBroker broker;
  // The broker is stopped before the first run, so nothing the first logger stores can be
  // acknowledged and all of it stays due.
  broker.Stop();
  std::vector<std::string> stored;
  {
    Logger first(dir_.Path(), PollArgs(broker.Url("lab/meter1")));
    ASSERT_TRUE(first.WaitForRows(1, 10s)) << first.Errors();
    first.Signal(SIGKILL);
    first.Wait(5s);
    // Read after the kill, so stored holds every row printed before it.
    stored = first.Rows();
  }

  broker.Start();
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  Logger second(dir_.Path(), PollArgs(broker.Url("lab/meter1")));
  ASSERT_TRUE(second.WaitForRows(1, 10s)) << second.Errors();
  // Waits for the earlier rows plus the second run's first row. With 2 rows stored, that is 3
  // messages.
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", stored.size() + 1, 10s)) << second.Errors();
  std::vector<std::string> expected = stored;
  expected.push_back(second.Rows().front());
  // Byte for byte, serial number included: the sidecar kept it with the rows of the first run.
  EXPECT_EQ(sub.Payloads("lab/meter1/result"), expected);
  // Numbering goes on in the same table: after 2 stored rows, the new row carries "n":3.
  EXPECT_NE(expected.back().find("\"n\":" + std::to_string(stored.size() + 1) + ","),
            std::string::npos);

  // Killed while connected: the broker announces the last will.
  second.Signal(SIGKILL);
  second.Wait(5s);
  ASSERT_TRUE(sub.WaitFor("lab/meter1/status", 2, 5s));
  EXPECT_EQ(sub.Payloads("lab/meter1/status"), (std::vector<std::string>{"online", "offline"}));
}

TEST_F(LoggerTest, ExitStatusesSayWhy) {
  StartMeter();
  MqttBroker broker(MqttBroker::Kind::kPassword);
  const fs::path passwordFile = dir_.Path() / "password";
  // The password file holds the broker's password followed by a newline.
  std::ofstream(passwordFile) << MqttBroker::kPassword << "\n";
  const std::string port = meter_->SlavePath();
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    const char* message;
  };
  const std::string url = broker.Url("lab/m", true);
  // Each case must end on its own within 10 s with the given status and standard error fragment.
  // --interval 2 is refused as in the options test, and --mqtt-password is refused with a message
  // naming IONLOG_MQTT_PASSWORD.
  const Case cases[] = {
      {{"poll", "--port", port, "--interval", "2"}, {}, kExitUsage, "3 to 3600"},
      {{"poll", "--port", port, "--mqtt-password", "x"}, {}, kExitUsage, "IONLOG_MQTT_PASSWORD"},
      {{"frobnicate"}, {}, kExitUsage, "unknown command"},
      {{"info"}, {}, kExitUsage, "--port"},
      {{"info", "--port", "no-such-port"}, {}, kExitPort, "Error 10.12"},
      {{"poll", "--port", port, "--table", "missing/t.dbf"}, {}, kExitTable, "missing/t.dbf"},
      {{"poll", "--port", port, "--mqtt", "http://x/y"}, {}, kExitBroker, "mqtt://"},
      {{"poll", "--port", port, "--alarms", "no-such.ini"}, {}, kExitUsage, "no-such.ini"},
      {{"poll", "--port", port, "--mqtt", url, "--mqtt-password-file", "nowhere"},
       {},
       kExitBroker,
       "nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Logger logger(dir_.Path(), c.args, c.env);
    EXPECT_EQ(logger.Wait(10s), c.status);
    EXPECT_NE(logger.Errors().find(c.message), std::string::npos) << logger.Errors();
  }

  // What the broker says after connecting never ends the logger: it stores and tries again.
  struct Trouble {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* said;
  };
  // A wrong password from the environment, and a host under the reserved .invalid domain, which
  // never resolves. Both must be retried rather than ending the program.
  const Trouble troubles[] = {
      {{"poll", "--port", port, "--table", "w.dbf", "--mqtt", url},
       {"IONLOG_MQTT_PASSWORD=wrong"},
       "broker: login refused, retrying\n"},
      {{"poll", "--port", port, "--table", "h.dbf", "--mqtt", "mqtt://no-such-host.invalid/lab"},
       {},
       "broker: host not found: no-such-host.invalid, retrying\n"},
  };
  for (const Trouble& t : troubles) {
    SCOPED_TRACE(t.said);
    Logger logger(dir_.Path(), t.args, t.env);
    EXPECT_TRUE(logger.WaitForError(t.said, 10s)) << logger.Errors();
    EXPECT_TRUE(logger.WaitForRows(1, 10s)) << logger.Errors();
    EXPECT_TRUE(logger.Running());
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();
    // Retries are not reported again: the line appears exactly once, however long the run lasted.
    EXPECT_EQ(Count(logger.Errors(), t.said), 1u) << logger.Errors();
    // On the way out the logger tells how many rows it left unsent in the table.
    EXPECT_NE(logger.Errors().find("rows wait for the broker in "), std::string::npos)
        << logger.Errors();
  }

  // The right password from its file: polls until stopped.
  MqttSubscriber sub(broker, "lab/#");
  Logger logger(dir_.Path(), {"poll", "--port", port, "--table", "p.dbf", "--mqtt", url,
                              "--mqtt-password-file", passwordFile.string()});
  EXPECT_TRUE(sub.WaitFor("lab/m/result", 1, 10s)) << logger.Errors();
  // SIGINT ends polling with the same kExitDone as SIGTERM.
  logger.Signal(SIGINT);
  EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();
}

// The window's alarm limits: a row outside them starts an alarm, said on standard error and
// published to PREFIX/alarm beside the rows; rows that stay out keep the same alarm.
TEST_F(LoggerTest, AlarmsOfTheStoredRowsArePublished) {
  StartMeter();
  MqttBroker broker;
  MqttSubscriber sub(broker, "lab/#");
  const fs::path ini = dir_.Path() / "INI.ini";
  // pH=;6.5 gives a value only after the semicolon. The expected alarm below, kind high with ">
  // 6.5", shows it is used as an upper limit that the first stored reading exceeds.
  std::ofstream(ini) << "[Main]\nPort=COM1\n[Alarms]\npH=;6.5\nNoDataIntervals=3\n";
  std::vector<std::string> args = PollArgs(broker.Url("lab/m1"));
  args.insert(args.end(), {"--alarms", ini.string()});
  Logger logger(dir_.Path(), args);
  // Two rows are awaited so that a second out-of-range row has been stored before the single alarm
  // is counted.
  ASSERT_TRUE(sub.WaitFor("lab/m1/result", 2, 15s)) << logger.Errors();
  ASSERT_TRUE(sub.WaitFor("lab/m1/alarm", 1, 5s)) << logger.Errors();
  logger.Signal(SIGTERM);
  EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();

  const nlohmann::json row = nlohmann::json::parse(sub.Payloads("lab/m1/result").front());
  const std::vector<std::string> alarms = sub.Payloads("lab/m1/alarm");
  ASSERT_EQ(alarms.size(), 1u);
  const nlohmann::json alarm = nlohmann::json::parse(alarms.front());
  // The limit is padded with zeros to the reading's length. For example, value_text "7.123" has 5
  // characters, so 2 zeros are added, giving "pH 7.123 > 6.500".
  const std::string text = "pH " + row["value_text"].get<std::string>() + " > 6.5" +
                           std::string(row["value_text"].get<std::string>().size() - 3, '0');
  // The alarm refers to the first row, n 1, and copies that row's channel, time and serial.
  EXPECT_EQ(alarm, (nlohmann::json{{"kind", "high"},
                                   {"table", "t.dbf"},
                                   {"n", 1},
                                   {"unit", "pH"},
                                   {"channel", row["channel"]},
                                   {"text", text},
                                   {"time", row["time"]},
                                   {"serial", row["serial"]}}))
      << alarms.front();
  // The same text goes to standard error exactly once, after the prefix alarm:.
  EXPECT_EQ(Count(logger.Errors(), "alarm: " + text + "\n"), 1u) << logger.Errors();
  // The settings file is only read.
  EXPECT_EQ(FileText(ini), "[Main]\nPort=COM1\n[Alarms]\npH=;6.5\nNoDataIntervals=3\n");
}

TEST_F(LoggerTest, UnreachableBrokerIsNoErrorRowsWaitInTheTable) {
  StartMeter();
  // The URL points at port 1 on loopback, where the test expects no listener, so the logger
  // reports the broker as not reachable.
  Logger logger(dir_.Path(), PollArgs("mqtt://127.0.0.1:1/lab"));
  ASSERT_TRUE(logger.WaitForRows(1, 10s)) << logger.Errors();
  logger.Signal(SIGTERM);
  EXPECT_EQ(logger.Wait(10s), kExitDone);
  EXPECT_NE(logger.Errors().find("not reachable"), std::string::npos) << logger.Errors();
  // The count in the message must equal the rows printed. With 3 rows, that is "3 rows wait for
  // the broker in t.dbf".
  EXPECT_NE(logger.Errors().find(std::to_string(logger.Rows().size()) +
                                 " rows wait for the broker in t.dbf\n"),
            std::string::npos)
      << logger.Errors();
}

TEST_F(LoggerTest, NotebookStoredThenClearedOnlyWhenComplete) {
  sim::MeterOptions cut;
  cut.faults.short_reply = 1;  // the first record arrives without its last byte
  cut.ack_timeout = 300ms;     // and the meter is soon ready again
  StartMeter(cut);
  {
    Logger logger(dir_.Path(),
                  {"notebook", "--port", meter_->SlavePath(), "--table", "n.dbf", "--clear"});
    // The cut record ends the download with kExitMeter. Because the download was incomplete, the
    // meter keeps its five notebook entries although --clear was given.
    EXPECT_EQ(logger.Wait(20s), kExitMeter) << logger.Errors();
    EXPECT_NE(logger.Errors().find("ended early"), std::string::npos) << logger.Errors();
    EXPECT_EQ(meter_->State().notebook.size(), 5u);
  }
  {
    Logger logger(dir_.Path(),
                  {"notebook", "--port", meter_->SlavePath(), "--table", "n.dbf", "--clear"});
    // The second run downloads all five entries, the last being entry 5 with its note, and only
    // then clears the meter's notebook.
    EXPECT_EQ(logger.Wait(20s), kExitDone) << logger.Errors();
    const auto rows = logger.Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_NE(rows.back().find(R"("notebook_entry":5,"note":"Блокнот 005")"), std::string::npos)
        << rows.back();
    EXPECT_TRUE(meter_->State().notebook.empty());
  }
  // An empty notebook is a complete download with nothing in it.
  Logger empty(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), "--table", "n.dbf"});
  // The previous run cleared the meter, so nothing is downloaded and the exit status is still
  // kExitDone.
  EXPECT_EQ(empty.Wait(20s), kExitDone) << empty.Errors();
  EXPECT_TRUE(empty.Rows().empty());
}

// dump prints what notebook printed while storing, row for row, from the file alone: while
// the table is held open for writing, and without the rows marked deleted.
TEST_F(LoggerTest, DumpPrintsTheStoredRowsAsTheyWerePrinted) {
  StartMeter();
  Logger notebook(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), "--table", "n.dbf"});
  ASSERT_EQ(notebook.Wait(20s), kExitDone) << notebook.Errors();
  const std::vector<std::string> stored = notebook.Rows();
  ASSERT_EQ(stored.size(), 5u);

  table::MeasurementTable held;
  // held keeps n.dbf open during the first dump, which must still read it.
  held.Open(dir_.Path() / "n.dbf");
  {
    Logger dump(dir_.Path(), {"dump", "--table", "n.dbf"});
    EXPECT_EQ(dump.Wait(10s), kExitDone) << dump.Errors();
    EXPECT_EQ(dump.Rows(), stored);
  }
  held.MoveTo(2);
  held.Delete();  // marked only: nothing packs it here
  held.Close();
  Logger dump(dir_.Path(), {"dump", "--table", "n.dbf"});
  EXPECT_EQ(dump.Wait(10s), kExitDone) << dump.Errors();
  std::vector<std::string> live = stored;
  // Record 2 is the second stored row, so live drops element 1 of stored.
  live.erase(live.begin() + 1);
  EXPECT_EQ(dump.Rows(), live);

  // A file with a .dbf name but arbitrary text, which must be refused as a table.
  std::ofstream(dir_.Path() / "notes.dbf") << "not a table";
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } refused[] = {
      {{"dump"}, kExitUsage, "--table PATH is missing"},
      {{"dump", "--table", "n.dbf", "--port", "x"}, kExitUsage, "unknown option --port"},
      {{"dump", "--table", "missing.dbf"}, kExitTable, "missing.dbf"},
      {{"dump", "--table", "notes.dbf"}, kExitTable, "notes.dbf"},
  };
  // Every refusal prints nothing on standard output.
  for (const auto& c : refused) {
    Logger logger(dir_.Path(), c.args);
    EXPECT_EQ(logger.Wait(10s), c.status) << c.args.back();
    EXPECT_NE(logger.Errors().find(c.says), std::string::npos) << logger.Errors();
    EXPECT_TRUE(logger.Rows().empty());
  }
}

TEST_F(LoggerTest, FullTableGoesOnInTheNextOfItsSeries) {
  StartMeter();
  // One row numbered 99999 makes t.dbf a table the logger treats as full. The message below and
  // the single record left in t.dbf afterwards show this.
  MakeTable(dir_.Path() / "t.dbf", 99999, 1);
  Logger logger(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), "--table", "t.dbf"});
  EXPECT_EQ(logger.Wait(20s), kExitDone) << logger.Errors();
  EXPECT_NE(logger.Errors().find("table: Table full: continued in t 2.dbf\n"), std::string::npos)
      << logger.Errors();
  const auto rows = logger.Rows();
  ASSERT_EQ(rows.size(), 5u);
  // Numbering restarts at 1 in the new table, and every row names t 2.dbf.
  EXPECT_TRUE(rows.front().starts_with(R"({"n":1,)")) << rows.front();
  for (const std::string& row : rows) {
    EXPECT_NE(row.find(R"(,"table":"t 2.dbf",)"), std::string::npos) << row;
  }
  table::MeasurementTable first;
  first.Open(dir_.Path() / "t.dbf");
  EXPECT_EQ(first.RecordCount(), 1u);
  table::MeasurementTable next;
  next.Open(dir_.Path() / "t 2.dbf");
  EXPECT_EQ(next.RecordCount(), 5u);
}

// A repeated reading does not hide that the meter has since gone quiet.
TEST_F(LoggerTest, SilenceAfterARepeatedReadingIsToldOnStandardError) {
  StartMeter();
  {
    // A first run creates r.dbf with at least one row from the meter.
    Logger first(dir_.Path(), {"poll", "--port", meter_->SlavePath(), "--table", "r.dbf"});
    ASSERT_TRUE(first.WaitForRows(1, 10s)) << first.Errors();
    first.Signal(SIGTERM);
    ASSERT_EQ(first.Wait(10s), kExitDone) << first.Errors();
  }
  {
    table::MeasurementTable table;
    table.Open(dir_.Path() / "r.dbf");
    // After this, the fresh meter's first reading is reported as a repeated reading, as the wait
    // below requires.
    test::StoreFirstRowAhead(table, 120);
  }
  StartMeter();  // started afresh: its first reading is the same again
  Logger logger(dir_.Path(),
                {"poll", "--port", meter_->SlavePath(), "--table", "r.dbf", "--interval", "3"});
  const std::string repeated = "status: Repeated reading skipped\n";
  const std::string away = "status: No connection to the meter\n";
  // The repeated reading is skipped, not stored, so Rows stays empty to the end.
  ASSERT_TRUE(logger.WaitForError(repeated, 10s)) << logger.Errors();
  sim::Faults off;
  off.no_syn = true;  // switched off, its line still there
  meter_->SetFaults(off);
  // Three ticks of 3 s without an answer.
  EXPECT_TRUE(logger.WaitForError(away, 20s)) << logger.Errors();
  const std::string errors = logger.Errors();
  // The repeat must be told before the silence, and the silence only once although polling goes
  // on.
  EXPECT_LT(errors.find(repeated), errors.find(away)) << errors;
  EXPECT_EQ(Count(errors, away), 1u) << errors;
  logger.Signal(SIGTERM);
  EXPECT_EQ(logger.Wait(20s), kExitDone) << logger.Errors();
  EXPECT_TRUE(logger.Rows().empty());
}

// An unattended run says on standard error why it waits and why it ended.
TEST_F(LoggerTest, StandardErrorSaysWhyItWaitsOrEnded) {
  StartMeter();
  {
    Logger logger(dir_.Path(), {"poll", "--port", meter_->SlavePath(), "--table", "p.dbf"});
    ASSERT_TRUE(logger.WaitForRows(1, 10s)) << logger.Errors();
    // Destroying the simulated meter takes the line away while the logger runs.
    meter_.reset();  // the line is gone: polling waits for it
    EXPECT_TRUE(logger.WaitForError("status: No connection to the meter\n", 10s))
        << logger.Errors();
    // Losing the meter leaves polling running; only SIGTERM ends it.
    EXPECT_TRUE(logger.Running()) << "polling ended: " << logger.Errors();
    logger.Signal(SIGTERM);
    EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();
  }
  // A store that fails (the file size limit reached: a full disk) ends the download; the reason
  // is told once.
  StartMeter();
  // ulimit -f 128 caps files the child writes at 128 × 512 = 65536 bytes. trap '' XFSZ ignores
  // SIGXFSZ, so going past the cap makes the write fail with an error instead of killing the
  // process.
  constexpr int kLimitBlocks = 128;  // of 512 bytes
  // (65536 - 646) / 397 = 163 in integer division. The table is prefilled with 163 rows so that
  // the first downloaded row no longer fits, as the empty Rows below confirms.
  const int rowsThatFit = (kLimitBlocks * 512 - 646) / 397;
  MakeTable(dir_.Path() / "n.dbf", 1, rowsThatFit);
  Logger logger(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), "--table", "n.dbf"}, {},
                "ulimit -f " + std::to_string(kLimitBlocks) + "; trap '' XFSZ");
  EXPECT_EQ(logger.Wait(20s), kExitTable) << logger.Errors();
  EXPECT_TRUE(logger.Rows().empty());
  // The disk-full message appears once, not once per attempt, and the program states that a record
  // was not stored.
  EXPECT_EQ(Count(logger.Errors(), "Error while writing occurred. (Disk full?)"), 1u)
      << logger.Errors();
  EXPECT_NE(logger.Errors().find("ionlog-logger: a record could not be stored\n"),
            std::string::npos)
      << logger.Errors();
}

// English labels and the serial number alone, as the published rows carry it.
TEST_F(LoggerTest, InfoPrintsTheSerialNumberInEnglish) {
  StartMeter();
  Logger logger(dir_.Path(), {"info", "--port", meter_->SlavePath()});
  ASSERT_EQ(logger.Wait(20s), kExitDone) << logger.Errors();
  const std::vector<std::string> lines = logger.Rows();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Serial number: 1207");
  // info sends exactly one command to the meter, the device-info read.
  EXPECT_EQ(CommandCodes(), std::vector<int>{device::cmdReadDeviceInfo});
}

// A flag given a value is refused before anything reaches the meter.
TEST_F(LoggerTest, NotebookClearEqualsNoDoesNotClear) {
  StartMeter();
  // Both spellings are refused before any meter command is sent. The meter records no commands and
  // still holds five notebook entries.
  for (const char* clear : {"--clear=no", "--clear=false"}) {
    Logger logger(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), clear});
    EXPECT_EQ(logger.Wait(10s), kExitUsage);
    EXPECT_NE(logger.Errors().find("--clear takes no value"), std::string::npos)
        << logger.Errors();
  }
  EXPECT_TRUE(CommandCodes().empty());
  EXPECT_EQ(meter_->State().notebook.size(), 5u);
}

}  // namespace
}  // namespace ionlog::logger
