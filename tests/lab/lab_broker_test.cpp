// The lab's broker as the README sets it up: only known users, each logger confined to its own
// prefix, the collector reading all and writing only resend requests, plain and TLS.

#include "tests/support/lab_broker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "collector/collect_options.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "tests/collector/collect_process.h"
#include "tests/collector/stored_rows.h"
#include "tests/logger/logger_process.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace ionlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LabBroker;
using test::LabClient;

const std::vector<LabBroker::User> kUsers = {
    {"meter1", "pw one"}, {"meter2", "pw 'two'"}, {"meter3", "pw3"}, {"collector", "pw c"}};

bool Holds(LabClient& client, const std::string& payload) {
  for (const LabClient::Message& m : client.Messages()) {
    if (m.payload == payload) return true;
  }
  return false;
}

TEST(LabBroker, AnonymousAndWrongPasswordsAreRefused) {
  LabBroker broker(kUsers);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    LabClient anonymous(broker, "", "", tls);
    EXPECT_EQ(anonymous.Connack(), 5);  // not authorised
    LabClient wrong(broker, "meter1", "pw two", tls);
    EXPECT_NE(wrong.Connack(), 0);
    EXPECT_NE(wrong.Connack(), -1) << "no answer at all";
    LabClient unknown(broker, "meter9", "pw one", tls);
    EXPECT_NE(unknown.Connack(), 0);
    LabClient right(broker, "meter1", "pw one", tls);
    EXPECT_EQ(right.Connack(), 0);
  }
}

// What the ACL drops is still acknowledged to its publisher: a marker published after it by
// the same client shows that it had its chance to arrive.
TEST(LabBroker, EachLoggerOnlyUnderItsPrefixTheCollectorReadsAllAndWritesOnlyResend) {
  LabBroker broker(kUsers);
  LabClient collector(broker, "collector", "pw c", true);
  LabClient meter1(broker, "meter1", "pw one");
  LabClient meter2(broker, "meter2", "pw 'two'", true);
  ASSERT_EQ(collector.Connack(), 0);
  ASSERT_EQ(meter1.Connack(), 0);
  ASSERT_EQ(meter2.Connack(), 0);
  ASSERT_TRUE(collector.Subscribe("lab/#"));
  ASSERT_TRUE(meter1.Subscribe("lab/#"));  // granted, but it reads only its own prefix
  ASSERT_TRUE(meter2.Subscribe("lab/#"));

  // meter1 tries to write as meter2, above the lab and elsewhere. (The prefix itself,
  // "lab/meter1", is its own: "#" takes in the level above it.)
  for (const char* topic : {"lab/meter2/result", "lab/meter2/state", "lab/meter2/resend",
                            "lab/meter2/resent", "lab/result", "lab/meter1x/result",
                            "lab/meter", "other/meter1/result"}) {
    ASSERT_TRUE(meter1.Publish(topic, std::string("forged ") + topic));
  }
  ASSERT_TRUE(meter1.Publish("lab/meter1/result", "row of meter1"));
  ASSERT_TRUE(meter1.Publish("lab/meter1/a/b", "deeper under meter1"));
  ASSERT_TRUE(collector.WaitFor("deeper under meter1", 5s));
  EXPECT_TRUE(Holds(collector, "row of meter1"));
  for (const LabClient::Message& m : collector.Messages()) {
    EXPECT_FALSE(m.payload.starts_with("forged")) << m.topic << " reached the collector";
  }

  // The collector asks for rows again; it cannot write rows, states or answers itself.
  ASSERT_TRUE(collector.Publish("lab/meter1/result", "row forged by the collector"));
  ASSERT_TRUE(collector.Publish("lab/meter1/state", "state forged by the collector"));
  ASSERT_TRUE(collector.Publish("lab/meter2/resent", "answer forged by the collector"));
  ASSERT_TRUE(collector.Publish("lab/meter1/resend", "resend to meter1"));
  ASSERT_TRUE(collector.Publish("lab/meter2/resend", "resend to meter2"));
  ASSERT_TRUE(meter1.WaitFor("resend to meter1", 5s));
  ASSERT_TRUE(meter2.WaitFor("resend to meter2", 5s));
  for (LabClient* client : {&collector, &meter1, &meter2}) {
    for (const LabClient::Message& m : client->Messages()) {
      EXPECT_EQ(m.payload.find("forged"), std::string::npos) << m.topic << ": " << m.payload;
    }
  }
  // Each logger reads its own prefix alone: not the other's rows or resend requests.
  EXPECT_FALSE(Holds(meter1, "resend to meter2"));
  EXPECT_FALSE(Holds(meter2, "resend to meter1"));
  EXPECT_FALSE(Holds(meter2, "row of meter1"));
  EXPECT_TRUE(Holds(meter1, "row of meter1"));
}

class LabProgramsTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      pg_ = std::make_unique<test::PostgresServer>();
    } catch (const test::PostgresUnavailable& e) {
      GTEST_SKIP() << e.what();
    }
  }
  long Count(const std::string& sql) const {
    try {
      return std::stol(pg_->Query(sql).front());
    } catch (const std::runtime_error&) {
      return -1;  // the schema is not there yet
    }
  }
  bool WaitForCount(const std::string& sql, long atLeast, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Count(sql) < atLeast) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }
  std::unique_ptr<sim::SimulatedMeter> Meter(std::uint32_t seed, std::uint16_t serial = 0) const {
    sim::MeterOptions options;
    options.syn_interval = 250ms;
    options.seed = seed;
    options.state.serial = serial;
    return std::make_unique<sim::SimulatedMeter>(std::move(options));
  }

  test::TempDir dir_;
  std::unique_ptr<test::PostgresServer> pg_;
};

// The real programs through the lab broker with their users and passwords: meter1 plain with
// the password in the environment, meter2 and the collector over TLS with password files and
// the lab's CA, and meter3 publishing under meter1's prefix, which the broker drops. The
// collector starts last, so that the rows before it come by resend requests.
TEST_F(LabProgramsTest, LoggersAndTheCollectorWorkThroughTheAclWithTheirOwnUsers) {
  LabBroker broker(kUsers);
  const fs::path dir = dir_.Path();
  auto passwordFile = [&](const std::string& name, const std::string& password) {
    const fs::path path = dir / (name + ".password");
    std::ofstream(path) << password << "\n";
    return path.string();
  };
  const std::string ca = broker.CaFile().string();
  auto m1 = Meter(1), m2 = Meter(2), m3 = Meter(3);
  logger::Logger meter1(dir,
                        {"poll", "--port", m1->SlavePath(), "--table", "m1.dbf", "--mqtt",
                         broker.Url("meter1", "lab/meter1")},
                        {"IONLOG_MQTT_PASSWORD=pw one"});
  logger::Logger meter2(dir, {"poll", "--port", m2->SlavePath(), "--table", "m2.dbf", "--mqtt",
                              broker.Url("meter2", "lab/meter2", true), "--mqtt-ca", ca,
                              "--mqtt-password-file", passwordFile("meter2", "pw 'two'")});
  logger::Logger meter3(dir,
                        {"poll", "--port", m3->SlavePath(), "--table", "m3.dbf", "--mqtt",
                         broker.Url("meter3", "lab/meter1")},
                        {"IONLOG_MQTT_PASSWORD=pw3"});
  // Rows published before the collector's first subscription reach it only by a resend
  // request, which the collector's user writes and the logger's user reads.
  ASSERT_TRUE(meter1.WaitForRows(2, 30s)) << meter1.Errors();
  ASSERT_TRUE(meter2.WaitForRows(2, 30s)) << meter2.Errors();
  ASSERT_TRUE(meter1.WaitForError("connected to broker", 10s)) << meter1.Errors();
  ASSERT_TRUE(meter2.WaitForError("connected to broker", 10s)) << meter2.Errors();
  std::this_thread::sleep_for(1s);
  collector::Collect collect(
      dir, {"--mqtt", broker.Url("collector", "lab", true), "--mqtt-ca", ca,
            "--mqtt-password-file", passwordFile("collector", "pw c"), "--db", pg_->ConnInfo(),
            "--max-retry", "2"});
  ASSERT_NE(collect.WaitForError("connected to broker", 20s), 0u) << collect.Errors();

  EXPECT_TRUE(WaitForCount("SELECT count(*) FROM results WHERE logger = 'lab/meter1' AND "
                           "table_name = 'm1.dbf'",
                           3, 60s))
      << meter1.Errors() << collect.Errors();
  EXPECT_TRUE(WaitForCount("SELECT count(*) FROM results WHERE logger = 'lab/meter2' AND "
                           "table_name = 'm2.dbf'",
                           3, 60s))
      << meter2.Errors() << collect.Errors();
  ASSERT_TRUE(meter3.WaitForRows(3, 5s)) << meter3.Errors();
  EXPECT_NE(meter3.Errors().find("connected to broker"), std::string::npos) << meter3.Errors();

  for (logger::Logger* logger : {&meter1, &meter2, &meter3}) {
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->Wait(10s), logger::kExitDone) << logger->Errors();
    EXPECT_EQ(logger->Errors().find("refused"), std::string::npos) << logger->Errors();
    // Every row was acknowledged, meter3's too: the broker drops them without a word.
    EXPECT_EQ(logger->Errors().find("wait for the broker"), std::string::npos)
        << logger->Errors();
  }
  // The database ends up with every row of the two loggers whose names are their users ...
  const struct {
    logger::Logger* logger;
    const char* where;
  } stored[] = {{&meter1, "logger = 'lab/meter1' AND table_name = 'm1.dbf'"},
                {&meter2, "logger = 'lab/meter2' AND table_name = 'm2.dbf'"}};
  for (const auto& s : stored) {
    const long rows = static_cast<long>(s.logger->Rows().size());
    EXPECT_TRUE(WaitForCount(std::string("SELECT count(*) FROM results WHERE ") + s.where, rows,
                             20s))
        << s.where << ": " << rows << " rows\n"
        << collect.Errors();
    EXPECT_EQ(Count(std::string("SELECT count(*) FROM results WHERE ") + s.where), rows);
  }
  // The first rows came by resend.
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE n = 1"), 2);
  // ... and nothing of meter3's, anywhere.
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE table_name = 'm3.dbf'"), 0);
  EXPECT_EQ(pg_->Query("SELECT DISTINCT logger FROM results ORDER BY 1"),
            (std::vector<std::string>{"lab/meter1", "lab/meter2"}));
  EXPECT_EQ(Count("SELECT count(*) FROM rejected"), 0);

  collect.Signal(SIGTERM);
  EXPECT_EQ(collect.Wait(10s), collector::kExitDone) << collect.Errors();
  EXPECT_EQ(collect.Errors().find("refused"), std::string::npos) << collect.Errors();
}

// A wrong password is no setup mistake: both programs go on trying, saying why.
TEST_F(LabProgramsTest, ARefusedLoginIsRetriedNotAnExit) {
  LabBroker broker(kUsers);
  const fs::path dir = dir_.Path();
  auto m1 = Meter(4);
  logger::Logger meter1(dir,
                        {"poll", "--port", m1->SlavePath(), "--table", "m1.dbf", "--mqtt",
                         broker.Url("meter1", "lab/meter1")},
                        {"IONLOG_MQTT_PASSWORD=wrong"});
  ASSERT_TRUE(meter1.WaitForRows(1, 15s)) << meter1.Errors();
  EXPECT_TRUE(meter1.WaitForError("refused", 10s)) << meter1.Errors();
  EXPECT_EQ(meter1.Wait(3s), -1) << meter1.Errors();
  meter1.Signal(SIGTERM);
  EXPECT_EQ(meter1.Wait(10s), logger::kExitDone) << meter1.Errors();
}

// A process's resident memory now (VmRSS) or at its peak so far (VmHWM), in KB.
long ResidentKb(pid_t pid, const std::string& which = "VmRSS:") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(which)) return std::stol(line.substr(which.size()));
  }
  return -1;
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Two loggers poll their meters through the lab broker while hostile clients do their worst:
// an anonymous one, one with the other logger's user writing under meter1's prefix, and one
// with meter1's own user publishing garbage, huge fields, an impossible retained state and a
// flood of resend requests. In the end the database holds the two tables exactly, each bad
// message meter1's user could publish is in rejected once with its bytes, and the loggers'
// memory stayed within a bound.
TEST_F(LabProgramsTest, HostileClientsNeitherStopNorSpoilTheLabDatabase) {
  LabBroker broker(kUsers);
  const fs::path dir = dir_.Path();
  std::ofstream(dir / "collector.password") << "pw c\n";
  auto m1 = Meter(11, 4101), m2 = Meter(12, 4102);
  logger::Logger meter1(dir,
                        {"poll", "--port", m1->SlavePath(), "--table", "m1.dbf", "--mqtt",
                         broker.Url("meter1", "lab/meter1")},
                        {"IONLOG_MQTT_PASSWORD=pw one"});
  logger::Logger meter2(dir,
                        {"poll", "--port", m2->SlavePath(), "--table", "m2.dbf", "--mqtt",
                         broker.Url("meter2", "lab/meter2")},
                        {"IONLOG_MQTT_PASSWORD=pw 'two'"});
  collector::Collect collect(
      dir, {"--mqtt", broker.Url("collector", "lab"), "--mqtt-password-file",
            (dir / "collector.password").string(), "--db", pg_->ConnInfo(), "--max-retry", "2"});
  ASSERT_NE(collect.WaitForError("connected to broker", 20s), 0u) << collect.Errors();
  ASSERT_TRUE(meter1.WaitForRows(2, 30s)) << meter1.Errors();
  ASSERT_TRUE(meter2.WaitForRows(2, 30s)) << meter2.Errors();
  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM results", 4, 30s)) << collect.Errors();
  const long before1 = ResidentKb(meter1.Pid(), "VmHWM:"),
             before2 = ResidentKb(meter2.Pid(), "VmHWM:");
  // What meter1 answers to resend requests, as the collector's user sees it.
  LabClient watch(broker, "collector", "pw c");
  ASSERT_TRUE(watch.Subscribe("lab/meter1/resent"));

  // A real row of meter1's as the pattern of the forged ones, each with an N of its own so that
  // one let through would show as a row the table lacks.
  const nlohmann::json real = nlohmann::json::parse(meter1.Rows().front());
  const auto forged = [&](int n, const std::function<void(nlohmann::json&)>& change) {
    nlohmann::json row = real;
    row["n"] = n;
    row["key"]["value"] = std::to_string(n);
    change(row);
    return row.dump();
  };

  LabClient anonymous(broker, "", "");
  EXPECT_EQ(anonymous.Connack(), 5);
  EXPECT_FALSE(anonymous.Publish("lab/meter1/result", forged(90001, [](auto&) {})));

  // meter2's user under meter1's prefix: the broker drops all of it.
  LabClient other(broker, "meter2", "pw 'two'");
  ASSERT_EQ(other.Connack(), 0);
  ASSERT_TRUE(other.Publish("lab/meter1/result", forged(90002, [](auto&) {})));
  ASSERT_TRUE(other.Publish("lab/meter1/state", R"([{"table":"m1.dbf","rows":0}])", true));
  ASSERT_TRUE(other.Publish("lab/meter1/resend", R"({"table":"m1.dbf","from":1,"to":99999})"));

  // meter1's own user: the broker lets it through, the collector keeps each in rejected.
  LabClient own(broker, "meter1", "pw one");
  ASSERT_EQ(own.Connack(), 0);
  const struct {
    const char* leaf;
    std::string payload;
    bool retain = false;
  } bad[] = {
      {"result", "\xff\xfe"},
      {"result", forged(90003, [](auto&) {}) + std::string(1, '\0') + "tail"},
      {"result", forged(90004, [](nlohmann::json& row) { row["time"] = "yesterday"; })},
      {"result",
       forged(90005, [](nlohmann::json& row) { row["key"]["value"] = std::string(200'000, '7'); })},
      {"result",
       forged(90006, [](nlohmann::json& row) { row["note"] = std::string(5'000'000, 'n'); })},
      {"alarm", R"({"kind":"high","table":"m1.dbf","n":1099511627776,"text":"pH 9 > 6.5"})"},
      {"state", R"([{"table":"m1.dbf","rows":3,"first_n":1,"last_n":1099511627776}])", true},
  };
  for (const auto& b : bad) {
    ASSERT_TRUE(own.Publish(std::string("lab/meter1/") + b.leaf, b.payload, b.retain)) << b.leaf;
  }
  // A flood of resend requests on meter1's prefix: names longer than a table's, then many small.
  const auto flooding = std::chrono::steady_clock::now();
  ASSERT_TRUE(own.Flood("lab/meter1/resend",
                        R"({"table":")" + std::string(100 * 1024, 'x') + R"(","from":1,"to":1})",
                        3000));
  ASSERT_TRUE(own.Flood("lab/meter1/resend", R"({"table":"NONE.DBF","from":1,"to":1})", 22000));
  std::printf("flood of 25,000 resend requests published in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - flooding)
                                         .count()));
  EXPECT_TRUE(meter1.WaitForError("resend requests dropped unanswered", 20s)) << meter1.Errors();
  std::this_thread::sleep_for(3s);
  // The peaks, so that memory taken and given back in between counts too.
  const long after1 = ResidentKb(meter1.Pid(), "VmHWM:"),
             after2 = ResidentKb(meter2.Pid(), "VmHWM:");
  std::printf("loggers' peak resident memory: meter1 %ld KB -> %ld KB, meter2 %ld KB -> %ld KB\n",
              before1, after1, before2, after2);
  // The bound: 16 MB over what each had before (a 100 KB name kept 3,000 times is 300 MB).
  EXPECT_LT(after1 - before1, 16 * 1024);
  EXPECT_LT(after2 - before2, 16 * 1024);
  // A bounded number of answers, none echoing a name.
  const std::vector<LabClient::Message> replies = watch.Messages();
  std::printf("meter1's answers to 25,000 resend requests: %zu\n", replies.size());
  EXPECT_LE(replies.size(), 200u);
  for (const LabClient::Message& reply : replies) EXPECT_LT(reply.payload.size(), 200u);

  // Polling and storing went on: new rows of both loggers arrive after all of it.
  const std::size_t rows1 = meter1.Rows().size(), rows2 = meter2.Rows().size();
  ASSERT_TRUE(meter1.WaitForRows(rows1 + 2, 20s)) << meter1.Errors();
  ASSERT_TRUE(meter2.WaitForRows(rows2 + 2, 20s)) << meter2.Errors();
  for (logger::Logger* logger : {&meter1, &meter2}) {
    logger->Signal(SIGTERM);
    EXPECT_EQ(logger->Wait(10s), logger::kExitDone) << logger->Errors();
  }
  std::map<std::string, std::vector<std::string>> tables;
  for (const auto& [name, table] : {std::pair{"meter1", "m1.dbf"}, std::pair{"meter2", "m2.dbf"}}) {
    logger::Logger dump(dir, {"dump", "--table", table});
    ASSERT_EQ(dump.Wait(20s), logger::kExitDone) << dump.Errors();
    tables[std::string("lab/") + name] = dump.Rows();
    EXPECT_TRUE(WaitForCount(std::string("SELECT count(*) FROM results WHERE logger = 'lab/") +
                                 name + "'",
                             static_cast<long>(dump.Rows().size()), 30s))
        << collect.Errors();
  }
  for (const auto& [logger, rows] : tables) {
    EXPECT_EQ(nlohmann::json::parse(rows.front())["serial"], logger == "lab/meter1" ? "4101" : "4102");
  }
  EXPECT_EQ(test::StoredRowsDiffer(*pg_, tables), std::vector<std::string>{});
  EXPECT_EQ(pg_->Query("SELECT DISTINCT logger FROM results ORDER BY 1"),
            (std::vector<std::string>{"lab/meter1", "lab/meter2"}));

  for (const auto& b : bad) {
    EXPECT_EQ(Count("SELECT count(*) FROM rejected WHERE logger = 'lab/meter1' AND topic_leaf = '" +
                    std::string(b.leaf) + "' AND payload = '\\x" + Hex(b.payload) + "'::bytea"),
              1)
        << b.leaf << ": " << b.payload.substr(0, 200);
  }
  EXPECT_EQ(Count("SELECT count(*) FROM rejected"), static_cast<long>(std::size(bad)))
      << testing::PrintToString(pg_->Query("SELECT logger, topic_leaf, length(payload), reason "
                                           "FROM rejected"));
  std::printf("%s\n", testing::PrintToString(pg_->Query(
                          "SELECT topic_leaf, length(payload), reason FROM rejected"))
                          .c_str());
  EXPECT_EQ(pg_->Query("SELECT logger, rows_rejected FROM collector_status WHERE rows_rejected > 0"),
            (std::vector<std::string>{"lab/meter1|" + std::to_string(std::size(bad))}));

  collect.Signal(SIGTERM);
  EXPECT_EQ(collect.Wait(10s), collector::kExitDone) << collect.Errors();
}

}  // namespace
}  // namespace ionlog
