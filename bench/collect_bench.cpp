// Rows per second into PostgreSQL through the collector's database path (batches of JSON
// payloads, INSERT ... ON CONFLICT DO NOTHING in one transaction each), against COPY of the same
// rows into a table of the same shape and keys (what psql's \copy does) as the floor, and the
// database's bytes per stored row. Needs Debian's postgresql: it starts a cluster of its own.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "collector/database.h"
#include "tests/support/postgres_server.h"

namespace {

using ionlog::collector::Database;
using ionlog::collector::Received;
using nlohmann::json;

constexpr int kRows = 20000;
constexpr std::size_t kBatch = 1000;  // as the collector's database thread takes them

struct Row {
  int n;
  std::string value, time;
};

Row RowOf(int n) {
  char value[16], time[16];
  std::snprintf(value, sizeof value, "%d.%02d", 7 + n % 3, n % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", (n / 3600) % 24, (n / 60) % 60, n % 60);
  return {n, value, time};
}

std::string Payload(const std::string& table, const Row& r) {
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
              {"table", table},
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
std::string CopyLine(const std::string& table, const Row& r) {
  return "lab/m1\t" + table + "\t" + std::to_string(r.n) + "\t" + r.value + "\tpH\t21.96 °C\t" +
         "17.12.26\t" + r.time + "\t\t12345\t3\t1\t1\tpH\tH⁺\t" + r.value + "\t" + r.value +
         "\t21.96\t2026-12-17T" + r.time + "+03:00\t\\N\t\t2026-12-17 12:00:00+00\n";
}

void Check(PGconn* conn, PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN) {
    std::fprintf(stderr, "%s", PQerrorMessage(conn));
    std::abort();
  }
}

void BM_IntoPostgres(benchmark::State& state) {
  ionlog::test::PostgresServer server;
  const std::string conninfo = server.ConnInfo();
  Database db(conninfo, "bench");
  server.Query("CREATE TABLE results_copy (LIKE results INCLUDING ALL)");
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(conninfo.c_str()), &PQfinish);
  double collectSeconds = 0, copySeconds = 0;
  long long stored = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string table = "DATA " + std::to_string(++round) + ".DBF";
    std::vector<Received> rows;
    std::string copy;
    for (int n = 1; n <= kRows; ++n) {
      rows.push_back({"lab/m1", Payload(table, RowOf(n)), 1.8e9});
      copy += CopyLine(table, RowOf(n));
    }
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < rows.size(); i += kBatch) {
      const std::vector<Received> batch(rows.begin() + static_cast<long>(i),
                                        rows.begin() + static_cast<long>(std::min(i + kBatch, rows.size())));
      stored += static_cast<long long>(db.StoreResults(batch).inserted);
    }
    collectSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    start = std::chrono::steady_clock::now();
    PGresult* begin = PQexec(conn.get(), "COPY results_copy FROM STDIN");
    Check(conn.get(), begin);
    PQclear(begin);
    PQputCopyData(conn.get(), copy.data(), static_cast<int>(copy.size()));
    PQputCopyEnd(conn.get(), nullptr);
    while (PGresult* end = PQgetResult(conn.get())) {
      Check(conn.get(), end);
      PQclear(end);
    }
    copySeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double collectRate = static_cast<double>(stored) / collectSeconds;
  const double copyRate = static_cast<double>(kRows) * round / copySeconds;
  state.counters["rows_per_s"] = collectRate;
  state.counters["copy_rows_per_s"] = copyRate;
  state.counters["ratio"] = collectRate / copyRate;
  // Table, its unique key and TOAST, per row (VACUUM first, so that the counts are settled).
  server.Query("VACUUM ANALYZE results");
  const double bytes = std::stod(server.Query("SELECT pg_total_relation_size('results')").front());
  state.counters["db_bytes_per_row"] = bytes / static_cast<double>(stored);
  const double key = std::stod(server.Query("SELECT pg_relation_size('results_once')").front());
  state.counters["key_bytes_per_row"] = key / static_cast<double>(stored);
}
BENCHMARK(BM_IntoPostgres)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
