// Saving 100,000 rows in each of the save dialog's types, against building the clipboard text
// of the same rows (a walk of the table that writes nothing) in the same run. peak_growth_MiB is
// how far the resident memory rose above where it stood before the save.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "export/csv_export.h"
#include "export/grid_export.h"
#include "export/save_grid.h"
#include "export/xlsx_export.h"
#include "table/table_commands.h"

namespace {

using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;
using ionlog::table::TableEnvironment;
using ionlog::table::TableWindow;
using Clock = std::chrono::steady_clock;
namespace ex = ionlog::exporting;

constexpr int kRows = 100000;

class QuietWindow : public TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
};

std::filesystem::path WorkFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("ionlog-export-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

TableEnvironment Environment() {
  TableEnvironment environment = TableEnvironment::System();
  environment.executableFolder = WorkFolder();
  environment.languageDriver = "DB1251RU0";
  return environment;
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The table, made once: polled rows with a note now and then that needs quoting.
struct Fixture {
  MeasurementTable table;
  QuietWindow window;
  TableCommands commands{table, window, Environment()};
  Fixture() {
    commands.NewTable((WorkFolder() / "DATA 1.DBF").string());
    for (int i = 0; i < kRows; ++i) {
      table.Append();
      table.FieldByName("N").SetAsInteger(i + 1);
      table.FieldByName("NDEV").SetAsInteger(1234);
      table.FieldByName("MODE").SetAsInteger(3);
      table.FieldByName("CHAN").SetAsInteger(1);
      table.FieldByName("UNIT").SetAsText("мВ");
      table.FieldByName("ION").SetAsText("pH");
      table.FieldByName("VALUE").SetAsText(std::to_string(i) + (i % 10 == 0 ? ",5E-003" : ",25"));
      table.FieldByName("T").SetAsText("21,50 °C");
      char time[16];
      std::snprintf(time, sizeof time, "%02d:%02d:%02d", i / 3600 % 24, i / 60 % 60, i % 60);
      table.FieldByName("TIME").SetAsText(time);
      table.FieldByName("DATE").SetAsText("14.12.26");
      table.FieldByName("NOTE").SetAsText(i % 100 == 0 ? "проба \"А\", повтор" : "  ");
      table.Post();
    }
  }
  ex::GridSource Grid() {
    ex::GridSource grid;
    grid.table = &table;
    grid.decimal_separator = ",";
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

Fixture& Table() {
  static Fixture fixture;
  return fixture;
}

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string_view(key).size()));
  }
  return 0;
}

// after (optional) runs untimed after each save.
void RunSave(benchmark::State& state, const std::function<void(const std::filesystem::path&)>& save,
             const char* name, const std::function<void()>& after = {}) {
  Fixture& fixture = Table();
  const ex::GridSource grid = fixture.Grid();
  const auto path = WorkFolder() / name;
  double measured = 0;
  double baseline = 0;
  long growth = 0;
  for (auto _ : state) {
    std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak at the current size
    const long before = StatusKiB("VmRSS:");
    const auto start = Clock::now();
    save(path);
    const double took = Seconds(Clock::now() - start);
    growth = std::max(growth, StatusKiB("VmHWM:") - before);
    state.SetIterationTime(took);
    measured += took;
    if (after) after();

    const auto base_start = Clock::now();
    benchmark::DoNotOptimize(ex::GridAsText(grid));
    baseline += Seconds(Clock::now() - base_start);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = baseline / iterations * 1000;
  state.counters["ratio"] = baseline > 0 ? measured / baseline : 0;
  state.counters["file_MiB"] = std::filesystem::file_size(path) / 1048576.0;
  state.counters["peak_growth_MiB"] = growth / 1024.0;
}

// The copy becomes the open table; the original is opened again for the next run.
void BM_SaveDbf(benchmark::State& state) {
  RunSave(
      state, [](const std::filesystem::path& p) { Table().commands.CopyTable(p.string()); },
      "copy.dbf", [] { Table().commands.OpenTable((WorkFolder() / "DATA 1.DBF").string()); });
}

void BM_SaveXml(benchmark::State& state) {
  RunSave(
      state,
      [](const std::filesystem::path& p) {
        ex::WriteSpreadsheet(p, ex::GridAsXml(Table().Grid()));
      },
      "report.xls");
}

void BM_SaveWorkbook(benchmark::State& state) {
  RunSave(
      state, [](const std::filesystem::path& p) { ex::WriteWorkbook(Table().Grid(), p); },
      "report.xlsx");
}

void BM_SaveCsv(benchmark::State& state) {
  RunSave(
      state, [](const std::filesystem::path& p) { ex::WriteCsv(Table().Grid(), p); }, "report.csv");
}

double Min(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

#define IONLOG_SAVE_BENCHMARK(name)   \
  BENCHMARK(name)                     \
      ->UseManualTime()               \
      ->Iterations(1)                 \
      ->Repetitions(5)                \
      ->ComputeStatistics("min", Min) \
      ->Unit(benchmark::kMillisecond)
IONLOG_SAVE_BENCHMARK(BM_SaveCsv);
IONLOG_SAVE_BENCHMARK(BM_SaveWorkbook);
IONLOG_SAVE_BENCHMARK(BM_SaveXml);
IONLOG_SAVE_BENCHMARK(BM_SaveDbf);

}  // namespace

BENCHMARK_MAIN();
