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
#include "table/table_commands.h"

namespace {

using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;
using ionlog::table::TableEnvironment;
using ionlog::table::TableWindow;
using Clock = std::chrono::steady_clock;
namespace ex = ionlog::exporting;
namespace fs = std::filesystem;

class QuietWindow : public TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string&) override {}
  void StoreDb(const std::string&) override {}
};

fs::path WorkFolder() {
  static const fs::path folder = [] {
    auto path = fs::temp_directory_path() / ("ionlog-export-bench-" + std::to_string(::getpid()));
    fs::create_directories(path);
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

// Row i of a poll every 3 s, as the result decoding appends it: "мВ", a value like "215.4 ", a
// temperature like "21.60 °C", the PC's time and date, and every 50th row a note of the user's
// with Cyrillic and "&<>".
void AppendPollRow(MeasurementTable& table, int i) {
  char text[64];
  table.Append();
  table.FieldByName("N").SetAsInteger(i % 99999 + 1);
  table.FieldByName("NDEV").SetAsInteger(1234);
  table.FieldByName("MODE").SetAsInteger(3);
  table.FieldByName("CHAN").SetAsInteger(1);
  table.FieldByName("UNIT").SetAsText("мВ");
  table.FieldByName("ION").SetAsText("Na");
  std::snprintf(text, sizeof text, "%.1f ", 200 + i % 400 / 10.0);
  table.FieldByName("VALUE").SetAsText(text);
  std::snprintf(text, sizeof text, "%.2f °C", 20 + i % 300 / 100.0);
  table.FieldByName("T").SetAsText(text);
  const int second = 13 * 3600 + 3 * i;
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60,
                second % 60);
  table.FieldByName("TIME").SetAsText(text);
  const int day = second / 86400;
  std::snprintf(text, sizeof text, "%02d.%02d.26", 1 + day % 28, 1 + day / 28 % 12);
  table.FieldByName("DATE").SetAsText(text);
  table.FieldByName("NOTE").SetAsText(
      i % 50 == 49 ? "Проба №" + std::to_string(i / 50) + ": pH<7 & T>20 °C, контроль" : "  ");
  table.Post();
}

// The open table of one size, made once; the benchmarks of one size run one after another.
struct Fixture {
  int rows;
  MeasurementTable table;
  QuietWindow window;
  TableCommands commands{table, window, Environment()};
  fs::path path;

  explicit Fixture(int n) : rows(n), path(WorkFolder() / ("DATA " + std::to_string(n) + ".DBF")) {
    commands.NewTable(path.string());
    for (int i = 0; i < rows; ++i) AppendPollRow(table, i);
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

long StatusKiB(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string_view(key).size()));
  }
  return 0;
}

// Plain file I/O: the prepared bytes in one write loop; synced like the command's own file.
double PlainWrite(const fs::path& path, const std::string& bytes, bool sync) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
  return Seconds(Clock::now() - start);
}

double PlainRead(const fs::path& path, std::string& bytes) {
  const auto start = Clock::now();
  bytes.resize(fs::file_size(path));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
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
