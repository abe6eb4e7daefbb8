// The collector against PostgreSQL's own COPY (what psql's \copy does), in one run each:
// - BM_DrainBacklog: a backlog already queued in a real mosquitto for the collector's session,
//   10 loggers' tables of 99,999 rows each (IONLOG_BENCH_ROWS per table to change it),
//   drained into the database by the collector, against psql \copy of the same rows into a
//   table of the same columns and unique key;
// - BM_DatabasePath: the same through the database code alone (no broker), 10 and 1 loggers;
// - BM_BytesPerRow: the database's bytes per stored row, 18 loggers' rows interleaved.
// Needs Debian's postgresql and mosquitto: it starts servers of its own.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "collector/collector.h"
#include "collector/database.h"
#include "collector/message_check.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/postgres_server.h"

namespace {

using namespace ionlog::collector;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 1000;  // as the collector's database thread takes them

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

int RowsPerTable(int fallback) {
  const char* rows = std::getenv("IONLOG_BENCH_ROWS");
  return rows != nullptr ? std::atoi(rows) : fallback;
}

struct Row {
  std::string logger, table;
  int n;
  std::string value, time;
};

Row RowOf(int logger, int n) {
  char value[16], time[16];
  std::snprintf(value, sizeof value, "%d.%02d", 7 + n % 3, n % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", (n / 3600) % 24, (n / 60) % 60, n % 60);
  return {"lab/m" + std::to_string(logger), "DATA " + std::to_string(logger) + ".DBF", n, value,
          time};
}

// The rows of loggers tables of perTable rows each, interleaved as they arrive from loggers
// publishing at once.
std::vector<Row> Rows(int loggers, int perTable) {
  std::vector<Row> rows;
  rows.reserve(static_cast<std::size_t>(loggers) * static_cast<std::size_t>(perTable));
  for (int n = 1; n <= perTable; ++n) {
    for (int l = 1; l <= loggers; ++l) rows.push_back(RowOf(l, n));
  }
  return rows;
}

std::string Payload(const Row& r) {
  return json{{"n", r.n},
              {"device", 3},
              {"mode", 1},
              {"channel", 1},
              {"unit", "pH"},
              {"ion", "H⁺"},
              {"value", std::stod(r.value)},
              {"value_text", r.value},
              {"temperature", 21.96},
              {"time", "2026-12-17T" + r.time + "+03:00"},
              {"notebook_entry", nullptr},
              {"note", ""},
              {"table", r.table},
              {"serial", "12345"},
              {"key",
               {{"value", r.value},
                {"unit", "pH"},
                {"t", "21.96 °C"},
                {"date", "17.12.26"},
                {"time", r.time},
                {"nnote", ""}}}}
      .dump();
}

// COPY's text format: one line a row, tab between columns, \N for null.
std::string CopyLine(const Row& r) {
  return r.logger + "\t" + r.table + "\t" + std::to_string(r.n) + "\t" + r.value +
         "\tpH\t21.96 °C\t17.12.26\t" + r.time + "\t\t12345\t3\t1\t1\tpH\tH⁺\t" + r.value + "\t" +
         r.value + "\t21.96\t2026-12-17T" + r.time + "+03:00\t\\N\t\t2026-12-17 12:00:00+00\n";
}

// The rows as users see them (the view results), in a table with their natural unique key.
constexpr const char* kCopyTable = R"sql(
CREATE TABLE results_copy (
  logger text NOT NULL, table_name text NOT NULL, n integer NOT NULL, key_value text NOT NULL,
  key_unit text NOT NULL, key_t text NOT NULL, key_date text NOT NULL, key_time text NOT NULL,
  key_nnote text NOT NULL, serial text, device integer, mode integer, channel integer,
  unit text, ion text, value numeric, value_text text, temperature numeric, time timestamptz,
  notebook_entry numeric, note text, received timestamptz NOT NULL,
  UNIQUE (logger, table_name, n, key_value, key_unit, key_t, key_date, key_time, key_nnote))
)sql";

// psql's \copy of the rows, timed.
double PsqlCopySeconds(const ionlog::test::PostgresServer& server, const std::vector<Row>& rows) {
  server.Query("DROP TABLE IF EXISTS results_copy");
  server.Query(kCopyTable);
  const std::string file = "/tmp/ionlog-collect-bench-" + std::to_string(::getpid()) + ".copy";
  {
    std::ofstream out(file, std::ios::binary);
    for (const Row& r : rows) out << CopyLine(r);
  }
  const std::string command = (ionlog::test::PostgresServer::BinFolder() / "psql").string() +
                              " -q -X -v ON_ERROR_STOP=1 \"" + server.ConnInfo() +
                              "\" -c \"\\\\copy results_copy FROM '" + file + "'\"";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double seconds = Seconds(Clock::now() - start);
  std::remove(file.c_str());
  if (status != 0) {
    std::fprintf(stderr, "psql failed: %s\n", command.c_str());
    std::abort();
  }
  return seconds;
}

long long Count(const ionlog::test::PostgresServer& server, const std::string& sql) {
  return std::stoll(server.Query(sql).front());
}

// Publishes every payload at QoS 1 and waits for the broker to have them all.
void PublishAll(const ionlog::test::MqttBroker& broker, const std::vector<Row>& rows) {
  mosquitto* mosq = mosquitto_new(nullptr, true, nullptr);
  std::atomic<std::size_t> acknowledged{0};
  mosquitto_user_data_set(mosq, &acknowledged);
  mosquitto_publish_callback_set(mosq, [](mosquitto*, void* done, int) {
    ++*static_cast<std::atomic<std::size_t>*>(done);
  });
  mosquitto_max_inflight_messages_set(mosq, 1000);
  mosquitto_connect(mosq, "127.0.0.1", broker.Port(), 60);
  mosquitto_loop_start(mosq);
  for (const Row& r : rows) {
    const std::string payload = Payload(r);
    const std::string topic = r.logger + "/result";
    mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                      payload.data(), 1, false);
    // Not too far ahead of the broker: the client's queue would hold the whole backlog.
    const auto sent = static_cast<std::size_t>(&r - rows.data()) + 1;
    while (sent > acknowledged + 20000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  while (acknowledged < rows.size()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
}

void BM_DrainBacklog(benchmark::State& state) {
  const int loggers = static_cast<int>(state.range(0));
  const int perTable = RowsPerTable(99999);
  ionlog::test::PostgresServer server;
  ionlog::test::MqttBroker broker(ionlog::test::MqttBroker::Kind::kPlain,
                                  "max_queued_messages 0\nmax_queued_bytes 0\n"
                                  "max_inflight_messages 1000\n");
  CollectorOptions options;
  options.url.host = "127.0.0.1";
  options.url.port = broker.Port();
  options.url.prefix = "lab";
  options.conninfo = server.ConnInfo();
  auto run = [&](const std::function<bool()>& until) {
    Collector collector(options, nullptr);
    collector.Run(until);
  };
  // The collector's session, so that the broker keeps the backlog for it.
  {
    const auto until = Clock::now() + std::chrono::seconds(3);
    run([&] { return Clock::now() > until; });
  }
  const std::vector<Row> rows = Rows(loggers, perTable);
  for (auto _ : state) {
    PublishAll(broker, rows);
    const auto start = Clock::now();
    std::atomic<bool> done{false};
    std::thread watch([&] {
      while (Count(server, "SELECT count(*) FROM result_rows") < static_cast<long long>(rows.size())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      done = true;
    });
    run([&] { return done.load(); });
    watch.join();
    const double collect = Seconds(Clock::now() - start);
    const double copy = PsqlCopySeconds(server, rows);
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["rows_per_s"] = static_cast<double>(rows.size()) / collect;
    state.counters["psql_copy_rows_per_s"] = static_cast<double>(rows.size()) / copy;
    state.counters["ratio"] = copy / collect;
  }
}
BENCHMARK(BM_DrainBacklog)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::vector<CheckedResult> Checked(const std::vector<Row>& rows) {
  std::vector<CheckedResult> checked;
  checked.reserve(rows.size());
  for (const Row& r : rows) {
    std::string payload = Payload(r), problem;
    ResultRow row = *CheckResult(payload, problem);
    checked.push_back({{r.logger, std::move(payload), 1.8e9}, std::move(row)});
  }
  return checked;
}

void StoreAll(Database& db, const std::vector<CheckedResult>& rows) {
  for (std::size_t i = 0; i < rows.size(); i += kBatch) {
    const std::vector<CheckedResult> batch(
        rows.begin() + static_cast<long>(i),
        rows.begin() + static_cast<long>(std::min(i + kBatch, rows.size())));
    db.StoreResults(batch);
  }
}

// The database code alone, the checks of the payloads included.
void BM_DatabasePath(benchmark::State& state) {
  const int loggers = static_cast<int>(state.range(0));
  const int perTable = RowsPerTable(99999) * 2 / 10 / loggers;  // 20% of the backlog
  ionlog::test::PostgresServer server;
  Database db(server.ConnInfo(), "bench");
  const std::vector<Row> rows = Rows(loggers, perTable);
  for (auto _ : state) {
    const auto start = Clock::now();
    StoreAll(db, Checked(rows));
    const double collect = Seconds(Clock::now() - start);
    const double copy = PsqlCopySeconds(server, rows);
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["rows_per_s"] = static_cast<double>(rows.size()) / collect;
    state.counters["psql_copy_rows_per_s"] = static_cast<double>(rows.size()) / copy;
    state.counters["ratio"] = copy / collect;
  }
}
BENCHMARK(BM_DatabasePath)->Arg(10)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The whole database per stored row: its size before and after, and the stored tables alone.
void BM_BytesPerRow(benchmark::State& state) {
  const int loggers = 18;
  const int perTable = RowsPerTable(99999) / 5;
  ionlog::test::PostgresServer server;
  Database db(server.ConnInfo(), "bench");
  const std::vector<Row> rows = Rows(loggers, perTable);
  const std::vector<CheckedResult> checked = Checked(rows);
  for (auto _ : state) {
    server.Query("VACUUM ANALYZE");
    const double before = static_cast<double>(Count(server, "SELECT pg_database_size(current_database())"));
    StoreAll(db, checked);
    server.Query("VACUUM ANALYZE");
    const double after = static_cast<double>(Count(server, "SELECT pg_database_size(current_database())"));
    const double stored = static_cast<double>(rows.size());
    state.counters["rows"] = stored;
    state.counters["db_bytes_per_row"] = (after - before) / stored;
    state.counters["table_bytes_per_row"] =
        static_cast<double>(Count(server, "SELECT pg_total_relation_size('result_rows') + "
                                          "pg_total_relation_size('sources')")) / stored;
    state.counters["key_bytes_per_row"] =
        static_cast<double>(Count(server, "SELECT pg_relation_size('result_rows_once')")) / stored;
    // The same rows as a COPY into the flat table with its natural key, for comparison.
    PsqlCopySeconds(server, rows);
    server.Query("VACUUM ANALYZE results_copy");
    state.counters["flat_table_bytes_per_row"] =
        static_cast<double>(Count(server, "SELECT pg_total_relation_size('results_copy')")) / stored;
  }
}
BENCHMARK(BM_BytesPerRow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
