// What a user pays for each way of taking rows out of the program, at 100,000 and 1,000,000 rows
// of real polls: the whole command, the file write and its sync included. Every benchmark
// measures, in the same run, plain file I/O moving the same bytes (one write of a prepared
// buffer, synced as the command syncs its file) and reports ratio = command / that.
// ratio_nosync compares with the bare write, without the sync. peak_growth_MiB is how far the
// resident memory rose above where it stood before the command.
//
// The program's own tables stop at 99,999 rows (the N field's 5 digits); the larger table lets
// N start again.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/csv_export.h"
#include "export/grid_export.h"
#include "export/save_grid.h"
#include "export/xlsx_export.h"
#include "bench/bench_support.h"
#include "table/table_commands.h"

namespace {

using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;
using ionlog::bench::Clock;
namespace ex = ionlog::exporting;
namespace fs = std::filesystem;

using ionlog::bench::QuietWindow;
using ionlog::bench::Seconds;
using ionlog::bench::StatusKiB;

fs::path WorkFolder() {
  return ionlog::bench::WorkFolder("ionlog-export-bench");
}

// The open table of one size, made once; the benchmarks of one size run one after another.
struct Fixture {
  int rows;
  MeasurementTable table;
  QuietWindow window;
  TableCommands commands{table, window, ionlog::bench::Environment(WorkFolder())};
  fs::path path;

  explicit Fixture(int n) : rows(n), path(WorkFolder() / ("DATA " + std::to_string(n) + ".DBF")) {
    ionlog::bench::MakePolledTable(path, static_cast<std::uint32_t>(rows));
    commands.OpenTable(path.string());
  }
  ex::GridSource Grid() {
    ex::GridSource grid;
    grid.table = &table;
    grid.decimal_separator = ".";
    grid.columns = {{true, "№ п/п", 30, "N", true},
                    {true, "№ Прибора", 60, "NDEV", true},
                    {true, "№ режима измерения", 75, "MODE", true},
                    {true, "Канал", 45, "CHAN", true},
                    {true, "Ион", 80, "ION", true},
                    {true, "Результат измерения", 80, "VALUE", true},
                    {true, "Размер- ность", 80, "UNIT", true},
                    {true, "Темпе- ратура", 60, "T", true},
                    {true, "Время", 55, "TIME", true},
                    {true, "Дата", 55, "DATE", true},
                    {true, "Пояснения", 250, "NOTE", true}};
    return grid;
  }
};

std::unique_ptr<Fixture> made_table;

Fixture& Table(int rows) {
  if (!made_table || made_table->rows != rows) {
    made_table.reset();  // one table in memory at a time
    made_table = std::make_unique<Fixture>(rows);
  }
  return *made_table;
}

// Plain file I/O: the prepared bytes in one write loop; synced like the command's own file.
double PlainWrite(const fs::path& path, const std::string& bytes, bool sync) {
  const auto start = Clock::now();
  ionlog::bench::WriteAll(path, bytes, sync);
  return Seconds(Clock::now() - start);
}

double PlainRead(const fs::path& path, std::string& bytes) {
  const auto start = Clock::now();
  bytes = ionlog::bench::ReadAll(path);
  return Seconds(Clock::now() - start);
}

struct Run {
  std::function<std::size_t(Fixture&)> command;  // returns the bytes it made
  bool synced = true;                            // the command syncs its file
  bool copies_table = false;                     // the baseline reads the table file too
  std::function<void(Fixture&)> after;           // untimed, after each command
};

void Measure(benchmark::State& state, const Run& run) {
  Fixture& fixture = Table(static_cast<int>(state.range(0)));
  const auto baseline_path = WorkFolder() / "plain.out";
  double measured = 0, baseline = 0, bare = 0;
  long growth = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    ::malloc_trim(0);  // memory freed earlier would hide what the command takes
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
    const long before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    bytes = run.command(fixture);
    const double took = Seconds(Clock::now() - start);
    growth = std::max(growth, StatusKiB("VmHWM:") - before);
    state.SetIterationTime(took);
    measured += took;
    if (run.after) run.after(fixture);

    std::string prepared;
    double read = 0;
    if (run.copies_table) {
      read = PlainRead(fixture.path, prepared);
    } else {
      prepared.assign(bytes, 'x');
    }
    baseline += read + PlainWrite(baseline_path, prepared, run.synced);
    bare += read + PlainWrite(baseline_path, prepared, false);
  }
  fs::remove(baseline_path);
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = baseline / iterations * 1000;
  state.counters["ratio"] = baseline > 0 ? measured / baseline : 0;
  state.counters["ratio_nosync"] = bare > 0 ? measured / bare : 0;
  state.counters["MiB"] = static_cast<double>(bytes) / 1048576.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}

std::size_t SizeOf(const fs::path& path) {
  return static_cast<std::size_t>(fs::file_size(path));
}

// The save of the spreadsheet type, as the save command does it after its dialog.
void BM_SaveXml(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "report.xls";
    ex::WriteSpreadsheet(f.Grid(), path);
    return SizeOf(path);
  };
  Measure(state, run);
}

// The copy button: the whole clipboard text (the clipboard call itself left out). No file, so
// nothing to sync.
void BM_CopyText(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const std::string text = ex::GridAsText(f.Grid());
    benchmark::DoNotOptimize(text.data());
    return text.size();
  };
  run.synced = false;
  Measure(state, run);
}

void BM_SaveWorkbook(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "report.xlsx";
    ex::WriteWorkbook(f.Grid(), path);
    return SizeOf(path);
  };
  Measure(state, run);
}

void BM_SaveCsv(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "report.csv";
    ex::WriteCsv(f.Grid(), path);
    return SizeOf(path);
  };
  Measure(state, run);
}

// The DBF copy against copying the table file (neither synced: the copy is not): the copy
// becomes the open table; the original is opened again, untimed, for the next run.
void BM_SaveDbf(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "copy.dbf";
    f.commands.CopyTable(path.string());
    return SizeOf(path);
  };
  run.copies_table = true;
  run.synced = false;
  run.after = [](Fixture& f) { f.commands.OpenTable(f.path.string()); };
  Measure(state, run);
}

double Min(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

#define IONLOG_SAVE_BENCHMARK(name, rows) \
  BENCHMARK(name)                         \
      ->Arg(rows)                         \
      ->UseManualTime()                   \
      ->Iterations(1)                     \
      ->Repetitions(3)                    \
      ->ComputeStatistics("min", Min)     \
      ->Unit(benchmark::kMillisecond)

// By size, so each table is made once.
IONLOG_SAVE_BENCHMARK(BM_SaveXml, 100000);
IONLOG_SAVE_BENCHMARK(BM_CopyText, 100000);
IONLOG_SAVE_BENCHMARK(BM_SaveCsv, 100000);
IONLOG_SAVE_BENCHMARK(BM_SaveWorkbook, 100000);
IONLOG_SAVE_BENCHMARK(BM_SaveDbf, 100000);
IONLOG_SAVE_BENCHMARK(BM_SaveXml, 1000000);
IONLOG_SAVE_BENCHMARK(BM_CopyText, 1000000);
IONLOG_SAVE_BENCHMARK(BM_SaveCsv, 1000000);
IONLOG_SAVE_BENCHMARK(BM_SaveWorkbook, 1000000);
IONLOG_SAVE_BENCHMARK(BM_SaveDbf, 1000000);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  made_table.reset();
  std::error_code ec;
  fs::remove_all(WorkFolder(), ec);  // the files of the large table run to gigabytes
  return 0;
}
