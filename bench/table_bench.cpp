// The measurement table at 100,000 and 1,000,000 rows against plain file I/O moving the same
// bytes. Every benchmark reports its own baseline, measured in the same run, and the ratio.
// The rows are those of a real poll: a mV value, a temperature with its unit, a note with
// Cyrillic and markup characters every 50 rows. The program's own tables stop at 99,999 rows
// (the N field); the big table lets N repeat, as a table another program made may.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "table/table_commands.h"

namespace {

using ionlog::bench::Clock;
using ionlog::bench::QuietWindow;
using ionlog::bench::ReadAll;
using ionlog::bench::Seconds;
using ionlog::bench::WriteAll;
using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;

constexpr int kRows = 100000;

std::filesystem::path WorkFolder() {
  return ionlog::bench::WorkFolder("ionlog-table-bench");
}

ionlog::table::TableEnvironment Environment() {
  return ionlog::bench::Environment(WorkFolder());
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

// RssAnon of this process, in bytes.
double AnonymousResident() {
  return static_cast<double>(ionlog::bench::StatusKiB("RssAnon:")) * 1024;
}

// A table of polled rows, written once as its bytes and copied for each run.
const std::filesystem::path& Template(std::uint32_t rows = kRows) {
  static std::map<std::uint32_t, std::filesystem::path> made;
  auto& path = made[rows];
  if (!path.empty()) return path;
  path = WorkFolder() / ("template-" + std::to_string(rows) + ".dbf");
  ionlog::bench::MakePolledTable(path, rows);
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

// Reading a file as cat does: 128 KiB at a time into one buffer.
double CatSeconds(const std::filesystem::path& path) {
  std::string buffer(128 << 10, '\0');
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return Seconds(Clock::now() - start);
}

// What a user pays to open a table and close it again: the pack check, the index built and
// written, the close. Baseline: reading the table and writing a file the size of its index;
// ratio_cat holds it against reading the table as cat does.
void BM_OpenAndClose(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto path = WorkFolder() / "open.dbf";
  std::filesystem::copy_file(Template(rows), path,
                             std::filesystem::copy_options::overwrite_existing);
  double measured = 0;
  double baseline = 0;
  double cat = 0;
  double indexBytes = 0;
  double anonymous = 0;
  for (auto _ : state) {
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    const double before = AnonymousResident();
    const auto start = Clock::now();
    commands.OpenTable(path.string());
    const auto opened = Clock::now();
    indexBytes = static_cast<double>(table.KeyIndexBytes());
    anonymous = AnonymousResident() - before;
    const auto closeStart = Clock::now();
    commands.CloseTable();
    const double took = Seconds(opened - start) + Seconds(Clock::now() - closeStart);
    state.SetIterationTime(took);
    measured += took;

    const auto mdx = std::filesystem::path(path).replace_extension(".mdx");
    const std::string index(std::filesystem::file_size(mdx), 'k');
    const auto baseStart = Clock::now();
    const std::string bytes = ReadAll(path);
    benchmark::DoNotOptimize(bytes.data());
    WriteAll(WorkFolder() / "open-plain.mdx", index, false);
    baseline += Seconds(Clock::now() - baseStart);
    cat += CatSeconds(path);
  }
  Report(state, measured, baseline);
  state.counters["cat_ms"] = cat / static_cast<double>(state.iterations()) * 1000;
  state.counters["ratio_cat"] = cat > 0 ? measured / cat : 0;
  state.counters["index_B_per_row"] = indexBytes / rows;
  state.counters["open_anon_MB"] = anonymous / 1e6;
}
BENCHMARK(BM_OpenAndClose)
    ->Arg(kRows)
    ->Arg(10 * kRows)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Save as DBF: the copy itself, before it is opened as the new table. Baseline: copying the
// file with plain reads and writes; ratio_kernel_copy compares with the system's own file copy
// (copy_file_range), which never brings the bytes into the program.
void BM_CopyTable(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto path = WorkFolder() / "copy-source.dbf";
  std::filesystem::copy_file(Template(rows), path,
                             std::filesystem::copy_options::overwrite_existing);
  MeasurementTable table;
  QuietWindow window;
  TableCommands commands(table, window, Environment());
  commands.OpenTable(path.string());
  double measured = 0;
  double baseline = 0;
  double kernel = 0;
  for (auto _ : state) {
    // Every side writes new files, as a save under a new name does.
    const auto copy = WorkFolder() / "copy.dbf";
    for (const char* name : {"copy.dbf", "copy.mdx", "copy-plain.dbf", "copy-kernel.dbf"}) {
      std::filesystem::remove(WorkFolder() / name);
    }
    const auto start = Clock::now();
    commands.WriteTableCopy(copy.string());
    const double took = Seconds(Clock::now() - start);
    state.SetIterationTime(took);
    measured += took;

    const auto baseStart = Clock::now();
    WriteAll(WorkFolder() / "copy-plain.dbf", ReadAll(path), false);
    baseline += Seconds(Clock::now() - baseStart);

    const auto kernelStart = Clock::now();
    std::filesystem::copy_file(path, WorkFolder() / "copy-kernel.dbf");
    kernel += Seconds(Clock::now() - kernelStart);
  }
  commands.CloseTable();
  Report(state, measured, baseline);
  state.counters["ratio_kernel_copy"] = kernel > 0 ? measured / kernel : 0;
}
BENCHMARK(BM_CopyTable)
    ->Arg(kRows)
    ->Arg(10 * kRows)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
