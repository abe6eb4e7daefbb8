#include <fcntl.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "collector/collect_options.h"
#include "collector/database.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tests/collector/collect_process.h"

extern char** environ;

namespace ionlog::collector {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::MqttBroker;
using test::PostgresServer;

// A result as a logger publishes it: the numbers and texts of a stored row, and the key
// fields as the table stores them (trailing blanks removed).
json ResultPayload(const std::string& table, int n, const std::string& serial = "12345") {
  const int hundredths = 700 + n % 50;
  const std::string value = std::to_string(hundredths / 100) + "." +
                            (hundredths % 100 < 10 ? "0" : "") + std::to_string(hundredths % 100);
  const int seconds = n % 60, minutes = (n / 60) % 60;
  char time[16];
  std::snprintf(time, sizeof time, "14:%02d:%02d", minutes, seconds);
  return {{"n", n},
          {"device", 3},
          {"mode", 1},
          {"channel", 1},
          {"unit", "pH"},
          {"ion", "H⁺"},
          {"value", std::stod(value)},
          {"value_text", value},
          {"temperature", 21.96},
          {"time", std::string("2026-12-17T") + time + "+03:00"},
          {"notebook_entry", nullptr},
          {"note", ""},
          {"table", table},
          {"serial", serial},
          {"key",
           {{"value", value},
            {"unit", "pH"},
            {"t", "21.96 °C"},
            {"date", "17.12.26"},
            {"time", time},
            {"nnote", ""}}}};
}

// A client of the test's own, publishing and recording as a logger or a subscriber would.
class Client {
 public:
  using OnMessage = std::function<void(const std::string& topic, const std::string& payload)>;
  Client(const MqttBroker& broker, OnMessage onMessage = nullptr,
         const std::string& subscription = "")
      : onMessage_(std::move(onMessage)), subscription_(subscription) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* c = static_cast<Client*>(self);
      if (c->onMessage_) {
        c->onMessage_(m->topic, std::string(static_cast<const char*>(m->payload),
                                            static_cast<std::size_t>(m->payloadlen)));
      }
    });
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      auto* c = static_cast<Client*>(self);
      if (rc == 0 && !c->subscription_.empty()) {
        mosquitto_subscribe(m, nullptr, c->subscription_.c_str(), 1);
      }
    });
    mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
    mosquitto_connect(mosq_, "127.0.0.1", broker.Port(), 30);
    mosquitto_loop_start(mosq_);
  }
  ~Client() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  void Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, retain);
  }

 private:
  mosquitto* mosq_ = nullptr;
  OnMessage onMessage_;
  std::string subscription_;
};

class CollectTest : public testing::Test {
 protected:
  void SetUp() override {
    try {
      pg_ = std::make_unique<PostgresServer>();
    } catch (const test::PostgresUnavailable& e) {
      GTEST_SKIP() << e.what();
    }
  }
  std::vector<std::string> Args(const MqttBroker& broker, const std::string& path = "lab") const {
    return {"--mqtt",      "mqtt://127.0.0.1:" + std::to_string(broker.Port()) + "/" + path,
            "--db",        pg_->ConnInfo(),
            "--max-retry", "2"};
  }
  long Count(const std::string& sql) const { return std::stol(pg_->Query(sql).front()); }
  bool WaitForCount(const std::string& sql, long count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (Count(sql) == count) return true;
      } catch (const std::runtime_error&) {
        // The schema is not there yet, or the server is being restarted.
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  test::TempDir dir_;
  std::unique_ptr<PostgresServer> pg_;
};

TEST(CollectOptionsTest, MistakesSeenBeforeConnectingEndWithTheirStatus) {
  test::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::string db = "host=127.0.0.1 port=1 dbname=x";
  const Case cases[] = {
      {{}, kExitUsage, "--mqtt URL is missing"},
      {{"--mqtt", "mqtt://h/lab"}, kExitUsage, "--db CONNINFO is missing"},
      {{"--mqtt", "mqtt://h/lab", "--db", db, "--queue", "5"}, kExitUsage, "--queue"},
      {{"--mqtt", "mqtt://h/lab", "--db-password", "x"}, kExitUsage, "PGPASSFILE"},
      {{"--help=yes"}, kExitUsage, "takes no value"},
      {{"--mqtt", "http://h/lab", "--db", db}, kExitBroker, "mqtt://"},
      {{"--mqtt", "mqtt://h/lab/+", "--db", db}, kExitBroker, "+ or #"},
      {{"--mqtt", "mqtt://u@h/lab", "--mqtt-password-file", "nowhere", "--db", db},
       kExitBroker,
       "nowhere"},
      {{"--mqtt", "mqtt://h/lab", "--db", "host=x bogus=1"}, kExitDatabase, "bogus"},
      {{"--mqtt", "mqtt://h", "--db", "host=x password=s3cret"}, kExitDatabase, "PGPASSFILE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Collect collect(dir.Path(), c.args);
    EXPECT_EQ(collect.Wait(10s), c.status);
    EXPECT_NE(collect.Errors().find(c.message), std::string::npos) << collect.Errors();
  }
  // Without a path every logger prefix is one top-level name.
  EXPECT_EQ(ParseCollectorUrl("mqtt://h:1884").prefix, "");
  EXPECT_EQ(ParseCollectorUrl("mqtts://u@h/").prefix, "");
  EXPECT_EQ(ParseCollectorUrl("mqtt://h/lab/a").prefix, "lab/a");
}

TEST_F(CollectTest, SchemaIsMadeOnceCheckedAndHeldByOneCollector) {
  MqttBroker broker;
  Collect first(dir_.Path(), Args(broker));
  ASSERT_TRUE(first.WaitForError("connected to broker", 20s)) << first.Errors();
  EXPECT_EQ(pg_->Query("SELECT version FROM ionlog_schema"),
            std::vector<std::string>{std::to_string(kSchemaVersion)});
  // The dashboards' role reads the views and may write nothing.
  pg_->Query("CREATE ROLE grafana LOGIN IN ROLE ionlog_reader");
  EXPECT_EQ(pg_->Query("SELECT count(*) FROM latest_readings", "grafana"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(pg_->Query("SELECT count(*) FROM hourly_readings", "grafana"),
            std::vector<std::string>{"0"});
  EXPECT_THROW(pg_->Query("DELETE FROM results", "grafana"), std::runtime_error);

  // A second collector with the same client id is refused; another id may share the database.
  Collect second(dir_.Path(), Args(broker));
  EXPECT_EQ(second.Wait(20s), kExitRefused);
  EXPECT_NE(second.Errors().find("another collector with client id \"ionlog-collect\""),
            std::string::npos)
      << second.Errors();
  std::vector<std::string> otherArgs = Args(broker, "other");
  otherArgs.insert(otherArgs.end(), {"--client-id", "second"});
  Collect other(dir_.Path(), otherArgs);
  ASSERT_TRUE(other.WaitForError("connected to broker", 20s)) << other.Errors();

  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(3s), kExitDone) << first.Errors();
  other.Signal(SIGTERM);
  EXPECT_EQ(other.Wait(3s), kExitDone) << other.Errors();

  // A schema of another version is not touched.
  pg_->Query("UPDATE ionlog_schema SET version = 3");
  Collect newer(dir_.Path(), Args(broker));
  EXPECT_EQ(newer.Wait(20s), kExitRefused);
  EXPECT_NE(newer.Errors().find("schema is version 3; this collector knows version 2"),
            std::string::npos)
      << newer.Errors();
}

TEST_F(CollectTest, EachRowOnceUnderRedeliveryOthersKeptWithTheReason) {
  MqttBroker broker;
  Collect collect(dir_.Path(), Args(broker));
  ASSERT_TRUE(collect.WaitForError("connected to broker", 20s)) << collect.Errors();
  Client logger(broker);
  for (int round = 0; round < 3; ++round) {
    for (int n = 1; n <= 50; ++n) {
      logger.Publish("lab/m1/result", ResultPayload("DATA.DBF", n).dump());
    }
  }
  // The same N and key in another table, or from another logger, is another row; a row of
  // the same N with other key fields (the last row deleted, its N used again) too.
  logger.Publish("lab/m1/result", ResultPayload("DATA 2.DBF", 1).dump());
  logger.Publish("lab/m2/result", ResultPayload("DATA.DBF", 1, "").dump());
  json reused = ResultPayload("DATA.DBF", 50);
  reused["key"]["time"] = "15:00:00";
  logger.Publish("lab/m1/result", reused.dump());
  json noSerial = ResultPayload("DATA.DBF", 51);
  noSerial["serial"] = nullptr;
  logger.Publish("lab/m1/result", noSerial.dump());
  // Not results: kept aside with the reason, never dropped without a word.
  json noKey = ResultPayload("DATA.DBF", 52);
  noKey.erase("key");
  logger.Publish("lab/m1/result", noKey.dump());
  logger.Publish("lab/m1/result", "{\"n\":");
  json badTime = ResultPayload("DATA.DBF", 53);
  badTime["time"] = "2026-02-31T10:00:00+03:00";
  logger.Publish("lab/m1/result", badTime.dump());
  // Alarms, each once.
  const std::string alarm =
      R"({"table":"DATA.DBF","n":7,"unit":"pH","channel":1,"text":"pH 7.62 > 7.50","time":"2026-12-17T14:00:07+03:00"})";
  logger.Publish("lab/m1/alarm", alarm);
  logger.Publish("lab/m1/alarm", alarm);
  // Outside P: not this collector's.
  logger.Publish("elsewhere/m1/result", ResultPayload("DATA.DBF", 99).dump());

  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM rejected", 3, 20s)) << collect.Errors();
  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM results", 54, 20s)) << collect.Errors();
  EXPECT_TRUE(WaitForCount("SELECT count(*) FROM alarms", 1, 5s));
  EXPECT_EQ(pg_->Query("SELECT logger, table_name, n, serial, key_t, value, value_text, "
                       "temperature, time AT TIME ZONE 'UTC', unit, ion FROM results "
                       "WHERE logger = 'lab/m1' AND table_name = 'DATA.DBF' AND n = 2"),
            std::vector<std::string>{"lab/m1|DATA.DBF|2|12345|21.96 °C|7.02|7.02|21.96|"
                                     "2026-12-17 11:00:02|pH|H⁺"});
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE serial IS NULL"), 1);
  EXPECT_EQ(Count("SELECT count(*) FROM results WHERE logger LIKE 'elsewhere%'"), 0);
  EXPECT_EQ(pg_->Query("SELECT reason FROM rejected ORDER BY reason"),
            (std::vector<std::string>{
                "\"time\" is no real date and time",
                "no \"key\" (published by a logger that does not send its rows' key fields)",
                "not JSON in UTF-8 (or something after it)"}));
  EXPECT_EQ(pg_->Query("SELECT text FROM alarms"), std::vector<std::string>{"pH 7.62 > 7.50"});
  EXPECT_EQ(pg_->Query("SELECT logger, unit, channel, value FROM latest_readings "
                       "WHERE logger = 'lab/m1'"),
            std::vector<std::string>{"lab/m1|pH|1|7.01"});

  collect.Signal(SIGTERM);
  EXPECT_EQ(collect.Wait(3s), kExitDone);
  // 100 repeated results and the repeated alarm.
  EXPECT_NE(collect.Errors().find("stopped: 54 rows stored, 101 repeats skipped"),
            std::string::npos)
      << collect.Errors();
}


// A logger as the collector meets it: rows stored in the tables of one series and published
// once each (what the broker loses stays lost), the retained state of every table, and the
// rows of a resend request published again from the tables, with the reply.
class FakeLogger {
 public:
  FakeLogger(const MqttBroker& broker, std::string prefix)
      : prefix_(std::move(prefix)),
        client_(
            broker, [this](const std::string&, const std::string& payload) { Resend(payload); },
            prefix_ + "/resend") {}

  // Stores one row, continuing in the next table after 150 rows; N 7 of the first table is
  // never there (deleted before it was published).
  void StoreRow() {
    std::string table;
    int n = 0;
    {
      const std::lock_guard lock(mutex_);
      if (next_ > 150) {
        tableIndex_ = 2;
        next_ = 1;
      }
      table = TableName(tableIndex_);
      if (tableIndex_ == 1 && next_ == 7) ++next_;
      n = next_++;
      tables_[table].insert(n);
    }
    client_.Publish(prefix_ + "/result", ResultPayload(table, n).dump());
  }
  void PublishState() {
    json state = json::array();
    {
      const std::lock_guard lock(mutex_);
      for (const auto& [table, ns] : tables_) {
        state.push_back({{"table", table},
                         {"rows", ns.size()},
                         {"first_n", *ns.begin()},
                         {"last_n", *ns.rbegin()}});
      }
    }
    client_.Publish(prefix_ + "/state", state.dump(), true);
  }
  // (table, n) of every stored row.
  std::set<std::string> Rows() const {
    const std::lock_guard lock(mutex_);
    std::set<std::string> rows;
    for (const auto& [table, ns] : tables_) {
      for (const int n : ns) rows.insert(prefix_ + "|" + table + "|" + std::to_string(n));
    }
    return rows;
  }
  int Answered() const { return answered_; }

 private:
  static std::string TableName(int index) {
    return index == 1 ? "DATA.DBF" : "DATA " + std::to_string(index) + ".DBF";
  }
  void Resend(const std::string& payload) {
    const json request = json::parse(payload, nullptr, false);
    const std::string table = request.value("table", "");
    const int from = request.value("from", 0), to = request.value("to", 0);
    json absent = json::array();
    std::vector<int> present;
    {
      const std::lock_guard lock(mutex_);
      const auto it = tables_.find(table);
      for (int n = from; n <= to; ++n) {
        if (it != tables_.end() && it->second.contains(n)) {
          present.push_back(n);
        } else {
          absent.push_back(n);
        }
      }
    }
    for (const int n : present) client_.Publish(prefix_ + "/result", ResultPayload(table, n).dump());
    client_.Publish(prefix_ + "/resent",
                    json{{"table", table}, {"from", from}, {"to", to}, {"absent", absent}}.dump());
    ++answered_;
  }

  std::string prefix_;
  mutable std::mutex mutex_;
  std::map<std::string, std::set<int>> tables_;
  int tableIndex_ = 1;
  int next_ = 1;
  std::atomic<int> answered_{0};
  Client client_;
};

// libmosquitto acknowledges a message before the collector sees it: rows waiting for the
// database die with the collector, and only the logger's table brings them back.
TEST_F(CollectTest, RowsAcknowledgedThenLostInACrashComeAgainFromTheLoggersTable) {
  MqttBroker broker(MqttBroker::Kind::kPlain, "max_queued_messages 1000000\n");
  std::vector<std::string> args = Args(broker);
  args.insert(args.end(), {"--queue", "100"});
  auto collect = std::make_unique<Collect>(dir_.Path(), args);
  ASSERT_NE(collect->WaitForError("connected to broker", 20s), 0u) << collect->Errors();
  FakeLogger logger(broker, "lab/m1");
  pg_->Stop();
  for (int i = 0; i < 300; ++i) logger.StoreRow();
  ASSERT_NE(collect->WaitForError("reading from the broker paused", 10s), 0u) << collect->Errors();
  collect->Kill();
  pg_->Start();
  collect = std::make_unique<Collect>(dir_.Path(), args);
  // What the broker still held arrives; the rows the killed collector held do not.
  long stored = -1;
  for (long last = -2; stored != last || stored <= 0;) {
    last = stored;
    std::this_thread::sleep_for(2s);
    stored = Count("SELECT count(*) FROM results");
  }
  const long rows = static_cast<long>(logger.Rows().size());
  EXPECT_LT(stored, rows);
  EXPECT_EQ(logger.Answered(), 0);
  // The logger's state shows the gap; the collector asks, the logger publishes the rows again.
  logger.PublishState();
  EXPECT_TRUE(WaitForCount("SELECT count(*) FROM results", rows, 30s)) << collect->Errors();
  EXPECT_GE(logger.Answered(), 1);
  const std::vector<std::string> all =
      pg_->Query("SELECT logger, table_name, n FROM results ORDER BY 1, 2, 3");
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()), logger.Rows());
  // The second collector's counts: every row it stored, the gaps it asked for, and the rows
  // that came because it asked.
  const long answered = logger.Answered();
  EXPECT_TRUE(WaitForCount("SELECT sum(rows_stored) FROM collector_status", rows, 5s));
  EXPECT_EQ(pg_->Query("SELECT rows_stored, rows_rejected, gaps_asked >= " +
                       std::to_string(answered) + ", rows_refetched FROM collector_status"),
            std::vector<std::string>{std::to_string(rows) + "|0|t|" +
                                     std::to_string(rows - stored)});
  collect->Signal(SIGTERM);
  EXPECT_EQ(collect->Wait(3s), kExitDone);
  EXPECT_NE(collect->Errors().find("lab/m1: " + std::to_string(rows) + " rows stored, 0 rejected, "),
            std::string::npos)
      << collect->Errors();
}

// Hostile or broken messages among good ones: each is kept once, byte for byte, with the
// reason; every good row is stored; a retained state no logger could publish is ignored.
TEST_F(CollectTest, PoisonMessagesAreKeptOnceAndNeverStopTheRest) {
  MqttBroker broker;
  Collect collect(dir_.Path(), Args(broker));
  ASSERT_TRUE(collect.WaitForError("connected to broker", 20s)) << collect.Errors();
  // A check of the database's own that the collector's does not know: such a row is refused
  // by the server for its content, and the rest of its batch still goes in.
  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM ionlog_schema", 1, 10s));
  pg_->Query("ALTER TABLE result_rows ADD CONSTRAINT not_13 CHECK (n <> 13)");
  Client logger(broker);
  json hugeKey = ResultPayload("DATA.DBF", 90);
  hugeKey["key"]["value"] = std::string(200 * 1024, '7');
  json yesterday = ResultPayload("DATA.DBF", 91);
  yesterday["time"] = "yesterday";
  json nTooBig = ResultPayload("DATA.DBF", 100000);
  json cyrillic = ResultPayload("DATA.DBF", 20);
  cyrillic["unit"] = cyrillic["key"]["unit"] = "мВ";
  // 250 characters, 260 bytes: the width of NOTE is in characters.
  cyrillic["note"] = std::string(240, 'a') + "пробаПРОБА";
  struct Bad {
    std::string topic, payload;
  };
  const std::string nulAfter = ResultPayload("DATA.DBF", 92).dump() + std::string(1, '\0');
  const std::vector<Bad> bad = {
      {"lab/m1/result", "\xff\xfe"},
      {"lab/m1/result", nulAfter},
      {"lab/m1/result", yesterday.dump()},
      {"lab/m1/result", hugeKey.dump()},
      {"lab/m1/result", nTooBig.dump()},
      {"lab/m1/alarm", R"({"table":"DATA.DBF","n":-1,"text":"x"})"},
      {"lab/m1/resent", R"({"table":"DATA.DBF","from":1,"to":9223372036854775807})"},
  };
  for (int n = 1; n <= 40; ++n) {
    logger.Publish("lab/m1/result", (n == 20 ? cyrillic : ResultPayload("DATA.DBF", n)).dump());
    if (n % 5 == 0) {
      const Bad& b = bad[static_cast<std::size_t>(n / 5 - 1) % bad.size()];
      logger.Publish(b.topic, b.payload);
    }
  }
  for (const Bad& b : bad) logger.Publish(b.topic, b.payload);  // each again (the first twice)
  // Retained states that no table can have: N beyond 32 bits, the most negative N.
  logger.Publish("lab/m2/state",
                 R"([{"table":"DATA.DBF","rows":5,"first_n":1,"last_n":1099511627776}])", true);
  logger.Publish("lab/m3/state",
                 R"([{"table":"DATA.DBF","rows":5,"first_n":-9223372036854775808,"last_n":5}])",
                 true);
  for (int n = 41; n <= 60; ++n) logger.Publish("lab/m1/result", ResultPayload("DATA.DBF", n).dump());
  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM results", 59, 20s)) << collect.Errors();
  ASSERT_TRUE(WaitForCount("SELECT count(*) FROM rejected", static_cast<long>(bad.size()) + 3, 20s))
      << collect.Errors();
  EXPECT_EQ(pg_->Query("SELECT unit, key_unit, length(note) FROM results WHERE n = 20"),
            std::vector<std::string>{"мВ|мВ|250"});
  // Kept as they came: the bytes in hex, each message once.
  const auto hex = [](const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
      out += two;
    }
    return out;
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.payload.substr(0, 80));
    EXPECT_EQ(Count("SELECT count(*) FROM rejected WHERE encode(payload, 'hex') = '" +
                    hex(b.payload) + "' AND logger || '/' || topic_leaf = '" + b.topic + "'"),
              1);
  }
  EXPECT_EQ(pg_->Query("SELECT reason FROM rejected WHERE payload = '\\xfffe'::bytea"),
            std::vector<std::string>{"not JSON in UTF-8 (or something after it)"});
  EXPECT_EQ(pg_->Query("SELECT topic_leaf, reason FROM rejected WHERE logger = 'lab/m1' AND "
                       "position(convert_to('\"n\":13,', 'UTF8') in payload) > 0"),
            std::vector<std::string>{"result|ERROR:  new row for relation \"result_rows\" "
                                     "violates check constraint \"not_13\""});
  EXPECT_EQ(pg_->Query("SELECT logger, reason FROM rejected WHERE topic_leaf = 'state' ORDER BY 1"),
            (std::vector<std::string>{"lab/m2|table 1: \"last_n\" is not within 1..99999",
                                      "lab/m3|table 1: \"first_n\" is not within 1..99999"}));
  // An impossible state asks for nothing.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(Count("SELECT coalesce(sum(gaps_asked), 0) FROM collector_status"), 0);
  EXPECT_EQ(pg_->Query("SELECT logger, rows_stored, rows_rejected FROM collector_status "
                       "ORDER BY 1"),
            (std::vector<std::string>{"lab/m1|59|" + std::to_string(8 + bad.size() + 1),
                                      "lab/m2|0|1", "lab/m3|0|1"}));
  collect.Signal(SIGTERM);
  EXPECT_EQ(collect.Wait(3s), kExitDone);
}

}  // namespace
}  // namespace ionlog::collector
