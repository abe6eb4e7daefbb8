// The table's trail: the bytes it adds per polled row, and what an append costs as the trail
// grows. Rows come as the logger and the window store them: result replies of the simulated
// meter through the row pipeline.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "audit/sha256.h"
#include "audit/trail.h"
#include "bench/bench_support.h"
#include "pipeline/row_pipeline.h"
#include "sim/reply_frames.h"
#include "table/table_commands.h"

namespace {

using ionlog::bench::Clock;
using ionlog::bench::Seconds;
namespace audit = ionlog::audit;
namespace fs = std::filesystem;

fs::path WorkFolder() {
  return ionlog::bench::WorkFolder("ionlog-audit-bench");
}

// Bytes this process has asked read calls for (rchar of /proc/self/io).
double BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

// 1,000 rows polled into a new table through the pipeline, the meter's serial read first.
// Counters: the trail's bytes per row (its first two lines left out) and the table's.
void BM_TrailBytesPerPolledRow(benchmark::State& state) {
  constexpr int kRows = 1000;
  const auto notebook = ionlog::sim::GeneratedNotebook(kRows);
  double trailBytes = 0;
  double tableBytes = 0;
  for (auto _ : state) {
    const fs::path path = WorkFolder() / "poll.dbf";
    fs::remove(path);
    fs::remove(audit::Trail::PathFor(path));
    ionlog::table::MeasurementTable table;
    ionlog::bench::QuietWindow window;
    ionlog::table::TableCommands commands(table, window, ionlog::bench::Environment(WorkFolder()));
    commands.NewTable(path.string());
    ionlog::pipeline::RowPipeline pipeline(table, &commands);
    pipeline.MeterSerial("1207");
    const auto sizes = [&] {
      return std::pair(static_cast<double>(fs::file_size(audit::Trail::PathFor(path))),
                       static_cast<double>(fs::file_size(path)));
    };
    const auto start = Clock::now();
    const auto before = sizes();
    for (const auto& entry : notebook) {
      const auto frame = ionlog::sim::BuildResultFrame(entry, 1234);
      pipeline.Store(frame, 0);
    }
    state.SetIterationTime(Seconds(Clock::now() - start));
    const auto after = sizes();
    trailBytes += after.first - before.first;
    tableBytes += after.second - before.second;
    commands.CloseTable();
  }
  const double rows = kRows * static_cast<double>(state.iterations());
  state.counters["trail_B_per_row"] = trailBytes / rows;
  state.counters["table_B_per_row"] = tableBytes / rows;
}
BENCHMARK(BM_TrailBytesPerPolledRow)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// A trail of events row events as the pipeline writes them, chained, made once per size.
const fs::path& TrailTemplate(int events) {
  static std::map<int, fs::path> made;
  fs::path& path = made[events];
  if (!path.empty()) return path;
  path = WorkFolder() / ("template-" + std::to_string(events) + ".audit");
  std::ofstream out(path, std::ios::binary);
  const std::string head =
      R"(,"time":"2026-01-01T00:00:00.000Z","offset":"+03:00","operator":"lab","host":"bench",)"
      R"("program":"ionlog","version":"1.0.0","kind":)";
  std::string prev(64, '0');
  for (int seq = 1; seq <= events; ++seq) {
    std::string line = "{\"seq\":" + std::to_string(seq) + ",\"prev\":\"" + prev + "\"" + head;
    if (seq == 1) {
      line += R"("trail","table":"T.DBF"})";
    } else {
      const std::string n = std::to_string(seq - 1);
      line += R"("row","n":)" + n +
              R"(,"key":{"NDEV":"1234","MODE":"1","CHAN":"1","UNIT":"pH",)"
              R"("ION":"1","VALUE":")" +
              n +
              R"(.25","T":"21.50","TIME":"13:05:09",)"
              R"("DATE":"14.12.11"},"sha256":")" +
              audit::Sha256Hex(n) + R"(","entry":null})";
    }
    prev = audit::Sha256Hex(line);
    out << line << '\n';
  }
  return path;
}

struct AppendCost {
  double openSeconds = 0;    // the first look: the serial in force, as polling starts
  double appendSeconds = 0;  // per append, the serial looked up before it as polling does
  double readPerAppend = 0;  // bytes read per append
};

AppendCost MeasureAppends(int events, int appends) {
  const fs::path table = WorkFolder() / "T.DBF";
  fs::copy_file(TrailTemplate(events), audit::Trail::PathFor(table),
                fs::copy_options::overwrite_existing);
  AppendCost cost;
  audit::Trail trail(table);
  auto start = Clock::now();
  benchmark::DoNotOptimize(trail.SerialFor(events));
  cost.openSeconds = Seconds(Clock::now() - start);
  const double read = BytesRead();
  start = Clock::now();
  for (int i = 0; i < appends; ++i) {
    benchmark::DoNotOptimize(trail.SerialFor(events + i));
    trail.Append("row", "\"n\":" + std::to_string(events + i) + R"(,"key":{},"sha256":")" +
                            std::string(64, 'a') + R"(","entry":null)");
  }
  cost.appendSeconds = Seconds(Clock::now() - start) / appends;
  cost.readPerAppend = (BytesRead() - read) / appends;
  return cost;
}

// Appends to a trail of range(0) events; baseline: the same at 1,000 events, in the same run.
// ratio near 1: an append costs the same however long the trail is.
void BM_TrailAppend(benchmark::State& state) {
  constexpr int kAppends = 200;
  AppendCost measured, baseline;
  for (auto _ : state) {
    const AppendCost small = MeasureAppends(1000, kAppends);
    const AppendCost big = MeasureAppends(static_cast<int>(state.range(0)), kAppends);
    state.SetIterationTime(big.appendSeconds * kAppends);
    measured.appendSeconds += big.appendSeconds;
    measured.openSeconds += big.openSeconds;
    measured.readPerAppend += big.readPerAppend;
    baseline.appendSeconds += small.appendSeconds;
    baseline.openSeconds += small.openSeconds;
    baseline.readPerAppend += small.readPerAppend;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["us_per_append"] = measured.appendSeconds / n * 1e6;
  state.counters["baseline_us_per_append"] = baseline.appendSeconds / n * 1e6;
  state.counters["ratio"] = measured.appendSeconds / baseline.appendSeconds;
  state.counters["read_B_per_append"] = measured.readPerAppend / n;
  state.counters["baseline_read_B_per_append"] = baseline.readPerAppend / n;
  state.counters["open_ms"] = measured.openSeconds / n * 1e3;
  state.counters["baseline_open_ms"] = baseline.openSeconds / n * 1e3;
}
BENCHMARK(BM_TrailAppend)
    ->Arg(100000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
