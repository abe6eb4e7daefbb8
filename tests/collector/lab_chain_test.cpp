// The whole chain of a lab, every part the real program: two simulated meters on
// pseudo-terminals, two ionlog-logger processes polling them and publishing to a real
// mosquitto, ionlog-collect writing into a real PostgreSQL. The collector is killed with -9
// twice (once while the database is away, so that rows the broker counts as delivered die with
// it and are fetched again by resend requests), the broker is stopped for 10 s, the database for
// 10 s. m2's table is in code page 1251 with its unit in mV ("мВ"), so its refetched rows show
// whether a resend reads the code page; at the end m1's meter notebook is downloaded into its
// table and published. In the end the database holds every row of the two loggers' tables
// once, every field as the table has it (the meter's serial number too), and the alarms the
// loggers raised.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "collector/collect_options.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "table/table_commands.h"
#include "tests/collector/collect_process.h"
#include "tests/collector/stored_rows.h"
#include "tests/logger/logger_process.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace ionlog::collector {
namespace {

using test::MqttBroker;
using test::PostgresServer;

// One meter and the logger beside it, publishing under lab/NAME into NAME.dbf. With a code
// page, the table is made in it beforehand and the meter measures in mV.
struct Station {
  Station(const fs::path& dir, const std::string& id, const MqttBroker& broker,
          const fs::path& alarms, std::uint32_t seed, std::uint16_t serial,
          const std::string& codePage = "")
      : name(id), table(dir / (id + ".dbf")) {
    sim::MeterOptions options;
    options.syn_interval = 250ms;
    options.seed = seed;
    options.state.serial = serial;
    if (!codePage.empty()) {
      options.state.unit = 2;  // mV
      table::CreateMeasurementTable(table, codePage);
    }
    meter = std::make_unique<sim::SimulatedMeter>(std::move(options));
    program = std::make_unique<logger::Logger>(
        dir, std::vector<std::string>{"poll", "--port", meter->SlavePath(), "--interval", "3",
                                      "--table", table.string(), "--mqtt",
                                      broker.Url("lab/" + name), "--alarms", alarms.string()});
  }

  // Every row of the table as the logger's dump prints it.
  std::vector<std::string> Dump(const fs::path& dir) const {
    logger::Logger dump(dir, {"dump", "--table", table.string()});
    if (dump.Wait(20s) != logger::kExitDone) {
      ADD_FAILURE() << "dump failed: " << dump.Errors();
      return {};
    }
    return dump.Rows();
  }
  // Every row of the table as "lab/NAME|TABLE|N|VALUE|DATE|TIME".
  std::set<std::string> TableRows(const fs::path& dir) const {
    std::set<std::string> rows;
    for (const std::string& line : Dump(dir)) {
      const nlohmann::json row = nlohmann::json::parse(line);
      const nlohmann::json& key = row["key"];
      const bool fresh =
          rows.insert("lab/" + name + "|" + row["table"].get<std::string>() + "|" +
                      std::to_string(row["n"].get<long>()) + "|" +
                      key["value"].get<std::string>() + "|" + key["date"].get<std::string>() +
                      "|" + key["time"].get<std::string>())
              .second;
      EXPECT_TRUE(fresh) << "the table holds a row twice: " << line;
    }
    return rows;
  }

  std::string name;
  fs::path table;
  std::unique_ptr<sim::SimulatedMeter> meter;
  std::unique_ptr<logger::Logger> program;
};

class LabChainTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      pg_ = std::make_unique<PostgresServer>();
    } catch (const test::PostgresUnavailable& e) {
      GTEST_SKIP() << e.what();
    }
  }
  std::vector<std::string> Stored() const {
    return pg_->Query(
        "SELECT logger, table_name, n, key_value, key_date, key_time FROM results ORDER BY 1, 2, 3");
  }
  long Count(const std::string& sql) const { return std::stol(pg_->Query(sql).front()); }
  // Waits until the database holds every row of expected (and perhaps more).
  bool WaitForRows(const std::set<std::string>& expected, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        const std::vector<std::string> rows = Stored();
        const std::set<std::string> have(rows.begin(), rows.end());
        if (std::includes(have.begin(), have.end(), expected.begin(), expected.end())) return true;
      } catch (const std::runtime_error&) {
        // The schema is not there yet.
      }
      std::this_thread::sleep_for(500ms);
    }
    return false;
  }

  test::TempDir dir_;
  std::unique_ptr<PostgresServer> pg_;
};

TEST_F(LabChainTest, EveryRowOfEveryLoggerOnceThroughCrashesAndOutages) {
  // A persistent session keeps far more than mosquitto's default of 1000 messages.
  MqttBroker broker(MqttBroker::Kind::kPlain, "max_queued_messages 1000000\n");
  const std::vector<std::string> args = {
      "--mqtt", "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/lab",
      "--db",   pg_->ConnInfo(),
      "--max-retry", "2"};
  auto collect = std::make_unique<Collect>(dir_.Path(), args);
  ASSERT_NE(collect->WaitForError("connected to broker", 20s), 0u) << collect->Errors();

  // The window's settings file: every reading of the simulated meters (about pH 7) is high.
  const fs::path ini = dir_.Path() / "INI.ini";
  std::ofstream(ini) << "[Alarms]\npH=;6.5\n";
  Station m1(dir_.Path(), "m1", broker, ini, 1, 3101),
      m2(dir_.Path(), "m2", broker, ini, 2, 3102, "DB1251RU0");
  ASSERT_TRUE(m1.program->WaitForRows(1, 15s)) << m1.program->Errors();
  ASSERT_TRUE(m2.program->WaitForRows(1, 15s)) << m2.program->Errors();

  auto leg = [](const char* text) { std::printf("leg: %s\n", text); };
  std::this_thread::sleep_for(3s);
  leg("collector killed with -9 and started again");
  collect->Kill();
  collect = std::make_unique<Collect>(dir_.Path(), args);
  std::this_thread::sleep_for(4s);

  leg("broker stopped for 10 s");
  broker.Stop();
  std::this_thread::sleep_for(10s);
  broker.Start();
  std::this_thread::sleep_for(4s);

  leg("database stopped for 10 s; the collector killed with -9 while it waits for it");
  const std::size_t said = collect->Errors().size();
  pg_->Stop();
  const auto down = std::chrono::steady_clock::now();
  // Rows the broker counts as delivered wait in the collector's queue, and die with it.
  EXPECT_NE(collect->WaitForError("database: ", 8s, said), 0u) << collect->Errors();
  collect->Kill();
  collect = std::make_unique<Collect>(dir_.Path(), args);
  std::this_thread::sleep_until(down + 10s);
  pg_->Start();
  std::this_thread::sleep_for(3s);

  leg("everything up: the database catches up with the tables");
  // The loggers keep polling and answer the collector's resend requests; first everything the
  // tables held a moment ago arrives, then the loggers stop and the last rows follow.
  std::set<std::string> snapshot = m1.TableRows(dir_.Path());
  snapshot.merge(m2.TableRows(dir_.Path()));
  EXPECT_TRUE(WaitForRows(snapshot, 90s)) << collect->Errors();
  for (Station* s : {&m1, &m2}) {
    s->program->Signal(SIGTERM);
    EXPECT_EQ(s->program->Wait(10s), logger::kExitDone) << s->program->Errors();
  }
  leg("m1's notebook downloaded into its table and published");
  {
    logger::Logger notebook(dir_.Path(),
                            {"notebook", "--port", m1.meter->SlavePath(), "--table",
                             m1.table.string()});
    ASSERT_EQ(notebook.Wait(60s), logger::kExitDone) << notebook.Errors();
    ASSERT_FALSE(notebook.Rows().empty());
    logger::Logger publish(dir_.Path(), {"publish", "--table", m1.table.string(), "--mqtt",
                                         broker.Url("lab/m1")});
    ASSERT_EQ(publish.Wait(30s), logger::kExitDone) << publish.Errors();
  }
  std::set<std::string> expected = m1.TableRows(dir_.Path());
  expected.merge(m2.TableRows(dir_.Path()));
  const bool complete = WaitForRows(expected, 30s);

  const std::vector<std::string> rows = Stored();
  const std::set<std::string> distinct(rows.begin(), rows.end());
  std::printf("rows in the loggers' tables %zu, in the database %zu, alarms %ld\n",
              expected.size(), rows.size(), Count("SELECT count(*) FROM alarms"));
  EXPECT_TRUE(complete) << collect->Errors();
  EXPECT_EQ(distinct.size(), rows.size()) << "a row is there twice";
  EXPECT_EQ(distinct, expected);
  EXPECT_EQ(Count("SELECT count(*) FROM rejected"), 0);
  // Field by field, serial included: the rows of m2's code-page table fetched again, and the
  // notebook's rows, as the others.
  const std::map<std::string, std::vector<std::string>> tables = {
      {"lab/m1", m1.Dump(dir_.Path())}, {"lab/m2", m2.Dump(dir_.Path())}};
  EXPECT_EQ(test::StoredRowsDiffer(*pg_, tables), std::vector<std::string>{});
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE logger = 'lab/m2' AND unit <> 'мВ'"), 0);
  EXPECT_GT(Count("SELECT count(*) FROM results WHERE logger = 'lab/m1' AND "
                  "notebook_entry IS NOT NULL AND serial = '3101'"),
            0);
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE serial IS NULL"), 0);
  const std::vector<std::string> status = pg_->Query(
      "SELECT logger, rows_stored, rows_rejected, gaps_asked, rows_refetched FROM "
      "collector_status ORDER BY 1");
  std::printf("collector_status (logger, stored, rejected, gaps, refetched): %s\n",
              testing::PrintToString(status).c_str());
  // The rows that died with the killed collector came again by resend, m2's in its code page.
  EXPECT_GT(Count("SELECT rows_refetched FROM collector_status WHERE logger = 'lab/m2'"), 0);

  // Alarms are events, not rows: what the broker acknowledged before the collector stored it
  // may be lost with a killed collector, so at least one arrives, each for a row the table has.
  EXPECT_GE(Count("SELECT count(*) FROM alarms"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM alarms a WHERE NOT EXISTS (SELECT FROM results r WHERE "
                  "r.logger = a.logger AND r.table_name = a.table_name AND r.n = a.n AND "
                  "a.text LIKE 'pH ' || r.value_text || ' > %')"),
            0);

  collect->Signal(SIGTERM);
  EXPECT_EQ(collect->Wait(3s), kExitDone) << collect->Errors();
  const std::string errors = collect->Errors();
  const std::size_t last = errors.rfind("stopped: ");
  if (last != std::string::npos) std::printf("the last collector %s", errors.substr(last).c_str());
}

}  // namespace
}  // namespace ionlog::collector
