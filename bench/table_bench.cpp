// The measurement table at 100,000 rows against plain file I/O moving the same bytes.
// Every benchmark reports its own baseline, measured in the same run, and the ratio.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "table/table_commands.h"

namespace {

using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;
using ionlog::table::TableEnvironment;
using ionlog::table::TableWindow;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;

class QuietWindow : public TableWindow {
 public:
  void SetCaption(const std::string&) override {}
  void ShowRecordCount(const std::string& text) override { benchmark::DoNotOptimize(text); }
  void StoreDb(const std::string&) override {}
};

std::filesystem::path WorkFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() /
                ("ionlog-table-bench-" + std::to_string(::getpid()));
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

// One polled row, as the result decoding appends it: N after the last row's N.
void AppendRow(MeasurementTable& table, int i) {
  table.Last();
  const auto n = table.RecordCount() == 0 ? 0 : table.Fields(0).AsInteger();
  table.Append();
  table.FieldByName("N").SetAsInteger(n + 1);
  table.FieldByName("NDEV").SetAsInteger(1234);
  table.FieldByName("MODE").SetAsInteger(3);
  table.FieldByName("CHAN").SetAsInteger(1);
  table.FieldByName("UNIT").SetAsText("мВ");
  table.FieldByName("ION").SetAsText("pH");
  table.FieldByName("VALUE").SetAsText(std::to_string(i) + ".25");
  table.FieldByName("T").SetAsText("21.50 °C");
  table.FieldByName("TIME").SetAsText("13:05:09");
  table.FieldByName("DATE").SetAsText("14.12.11");
  table.FieldByName("NOTE").SetAsText("  ");
  table.Post();
}

std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::read(fd, bytes.data() + done, std::min<std::size_t>(1 << 16, bytes.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return bytes;
}

void WriteAll(const std::filesystem::path& path, const std::string& bytes, bool sync) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::write(fd, bytes.data() + done, std::min<std::size_t>(1 << 16, bytes.size() - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (sync) ::fsync(fd);
  ::close(fd);
}

// A table of kRows rows, made once through the table and copied for each run.
const std::filesystem::path& Template() {
  static const std::filesystem::path path = [] {
    const auto file = WorkFolder() / "template.dbf";
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    commands.NewTable(file.string());
    for (int i = 0; i < kRows; ++i) AppendRow(table, i);
    commands.CloseTable();
    return file;
  }();
  return path;
}

// measured and baseline are totals over all iterations.
void Report(benchmark::State& state, double measured, double baseline) {
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["baseline_ms"] = baseline / iterations * 1000;
  state.counters["ratio"] = baseline > 0 ? measured / baseline : 0;
}

// Polling 100,000 rows into a new table, each posted with its key check.
void BM_AppendRows(benchmark::State& state) {
  const std::string records = ReadAll(Template()).substr(645, 397ull * kRows);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    const auto path = WorkFolder() / "append.dbf";
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    commands.NewTable(path.string());
    const auto start = Clock::now();
    for (int i = 0; i < kRows; ++i) AppendRow(table, i);
    const double took = Seconds(Clock::now() - start);
    commands.CloseTable();
    state.SetIterationTime(took);
    measured += took;

    // The same bytes written one row at a time with plain writes.
    const auto plain = WorkFolder() / "append-plain.dbf";
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const auto baseStart = Clock::now();
    for (int i = 0; i < kRows; ++i) {
      benchmark::DoNotOptimize(::pwrite(fd, records.data() + 397ull * i, 397, 645 + 397ll * i));
    }
    baseline += Seconds(Clock::now() - baseStart);
    ::close(fd);
  }
  Report(state, measured, baseline);
}
BENCHMARK(BM_AppendRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Opening a table of 100,000 rows: pack check, index build, index file.
void BM_OpenTable(benchmark::State& state) {
  const auto path = WorkFolder() / "open.dbf";
  std::filesystem::copy_file(Template(), path, std::filesystem::copy_options::overwrite_existing);
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    const auto start = Clock::now();
    commands.OpenTable(path.string());
    const double took = Seconds(Clock::now() - start);
    commands.CloseTable();
    state.SetIterationTime(took);
    measured += took;

    const auto baseStart = Clock::now();
    benchmark::DoNotOptimize(ReadAll(path));
    baseline += Seconds(Clock::now() - baseStart);
  }
  Report(state, measured, baseline);
}
BENCHMARK(BM_OpenTable)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Runs action on a fresh copy of the template, opened as the program opens it, and the
// baseline (given the copy's path afterwards) once per iteration.
void OnFreshCopy(benchmark::State& state, const std::string& name,
                 const std::function<void(MeasurementTable&)>& prepare,
                 const std::function<void(MeasurementTable&)>& action,
                 const std::function<void(const std::filesystem::path&)>& baselineAction) {
  const auto path = WorkFolder() / name;
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    std::filesystem::copy_file(Template(), path, std::filesystem::copy_options::overwrite_existing);
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    commands.OpenTable(path.string());
    prepare(table);
    const auto start = Clock::now();
    action(table);
    const double took = Seconds(Clock::now() - start);
    commands.CloseTable();
    state.SetIterationTime(took);
    measured += took;

    const auto baseStart = Clock::now();
    baselineAction(path);
    baseline += Seconds(Clock::now() - baseStart);
  }
  Report(state, measured, baseline);
}

// Deleting one row in the middle: the pack rewrites the file (synced) and the index.
void BM_DeleteOneRow(benchmark::State& state) {
  OnFreshCopy(
      state, "delete.dbf", [](MeasurementTable& table) { table.MoveTo(kRows / 2); },
      [](MeasurementTable& table) { table.Delete(); },
      // Reading the table and writing it out again, synced.
      [](const std::filesystem::path& path) {
        WriteAll(WorkFolder() / "delete-plain.dbf", ReadAll(path), true);
      });
}
BENCHMARK(BM_DeleteOneRow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Clearing the grid: every row deleted, display paused, as the clear button does.
void BM_ClearAllRows(benchmark::State& state) {
  OnFreshCopy(
      state, "clear.dbf", [](MeasurementTable&) {},
      [](MeasurementTable& table) {
        table.DisableControls();
        table.First();
        table.DeleteToEnd();
        table.EnableControls();
      },
      // Reading the table's bytes and writing them back once.
      [](const std::filesystem::path&) {
        WriteAll(WorkFolder() / "clear-plain.dbf", ReadAll(Template()), false);
      });
}
BENCHMARK(BM_ClearAllRows)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkFolder());
  return 0;
}
