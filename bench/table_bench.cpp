// The measurement table at 100,000 and 1,000,000 rows against plain file I/O moving the same
// bytes. Every benchmark reports its own baseline, measured in the same run, and the ratio.
// The rows are those of a real poll: a mV value, a temperature with its unit, a note with
// Cyrillic and markup characters every 50 rows. The program's own tables stop at 99,999 rows
// (the N field); the big table lets N repeat, as a table another program made may.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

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

// What a user pays to open a table and close it again: the pack check, the keys read and
// sorted, the index file written when it does not hold them yet, the close. Baseline: reading
// the table and writing a file the size of its index; ratio_cat holds it against reading the
// table as cat does. BM_OpenAndClose opens a table whose index file its last close left (the
// usual open); BM_OpenAndCloseWritingIndex one without an index file (a table from elsewhere,
// or changed since), so the index file is written whole each time.
void OpenAndClose(benchmark::State& state, bool withoutIndexFile) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto path = WorkFolder() / "open.dbf";
  const auto mdx = std::filesystem::path(path).replace_extension(".mdx");
  std::filesystem::copy_file(Template(rows), path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::remove(mdx);
  if (!withoutIndexFile) {
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    commands.OpenTable(path.string());
    commands.CloseTable();
  }
  double measured = 0;
  double baseline = 0;
  double cat = 0;
  double indexBytes = 0;
  double anonymous = 0;
  for (auto _ : state) {
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    // The files written before (the copy, the last baseline) go to the disk first, so that
    // their write-back does not take the cores the open is timed on.
    if (withoutIndexFile) std::filesystem::remove(mdx);
    ::sync();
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
void BM_OpenAndClose(benchmark::State& state) {
  OpenAndClose(state, false);
}
void BM_OpenAndCloseWritingIndex(benchmark::State& state) {
  OpenAndClose(state, true);
}
BENCHMARK(BM_OpenAndClose)
    ->Arg(kRows)
    ->Arg(10 * kRows)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndCloseWritingIndex)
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

// A table like Template's whose N field is 7 digits wide, as another program may make one: the
// program's rows go on counting in it past 99,999.
const std::filesystem::path& WideTemplate(std::uint32_t rows) {
  static std::map<std::uint32_t, std::filesystem::path> made;
  auto& path = made[rows];
  if (!path.empty()) return path;
  path = WorkFolder() / ("wide-" + std::to_string(rows) + ".dbf");
  auto fields = ionlog::table::MeasurementFields();
  fields[0].length = 7;
  ionlog::table::DbfFile::Create(path, ionlog::table::TableLevel::kDbase7, fields, "DB1251RU0");
  auto file = ionlog::table::DbfFile::Open(path, ionlog::table::OpenMode::kExclusive);
  std::string slice;
  for (std::uint32_t i = 0; i < rows; ++i) {
    std::string record = ionlog::bench::PolledRecord(*file, i);
    ionlog::table::SetFieldInteger(record, file->Fields()[0], i + 1);
    slice += record;
    if (slice.size() >= (8u << 20) || i + 1 == rows) {
      file->AppendRecords(slice);
      slice.clear();
    }
  }
  file->Close();
  return path;
}

// What this process has passed to write calls (wchar) and the bytes of pages it has dirtied
// for writing (write_bytes), from /proc/self/io; the processor time of all its threads.
struct WriteCounts {
  double wchar = 0;
  double writeBytes = 0;
  double cpuSeconds = 0;
};

WriteCounts CountWrites() {
  WriteCounts counts;
  std::ifstream io("/proc/self/io");
  std::string name;
  double value = 0;
  while (io >> name >> value) {
    if (name == "wchar:") counts.wchar = value;
    if (name == "write_bytes:") counts.writeBytes = value;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  counts.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return counts;
}

double LoadAverage() {
  std::ifstream load("/proc/loadavg");
  double one = 0;
  load >> one;
  return one;
}

// What polling writes per posted row, the index writer's work included: 100 rows posted into a
// table of range(0) rows, each followed by the index writer's turn (a poll every 3 s gives it
// one per row). Counters per row: bytes passed to write calls, 4 KiB pages dirtied, processor
// time, and that time as a share of a 3 s poll interval. Baseline: the floor, one record and
// one index block written with plain writes per row.
void BM_PollingWrites(benchmark::State& state) {
  constexpr int kPosted = 100;
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto& source = rows > 99999 ? WideTemplate(rows) : Template(rows);
  const auto path = WorkFolder() / "poll.dbf";
  WriteCounts measured;
  WriteCounts floor;
  double load = 0;
  for (auto _ : state) {
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing);
    MeasurementTable table;
    QuietWindow window;
    TableCommands commands(table, window, Environment());
    commands.OpenTable(path.string());
    auto* writer = table.IndexFileWriter();
    load += LoadAverage();
    const WriteCounts before = CountWrites();
    const auto start = Clock::now();
    for (int i = 0; i < kPosted; ++i) {
      AppendRow(table, static_cast<int>(rows) + i);
      writer->Flush();
    }
    const double took = Seconds(Clock::now() - start);
    const WriteCounts after = CountWrites();
    state.SetIterationTime(took);
    measured.wchar += after.wchar - before.wchar;
    measured.writeBytes += after.writeBytes - before.writeBytes;
    measured.cpuSeconds += after.cpuSeconds - before.cpuSeconds;
    commands.CloseTable();

    const auto plain = WorkFolder() / "poll-plain.dbf";
    const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string record(397, 'r');
    const std::string block(1024, 'b');
    const WriteCounts floorBefore = CountWrites();
    for (int i = 0; i < kPosted; ++i) {
      const auto end = static_cast<off_t>(645 + 397ull * (rows + i));
      benchmark::DoNotOptimize(::pwrite(fd, record.data(), record.size(), end));
      benchmark::DoNotOptimize(::pwrite(fd, block.data(), block.size(), 1024ll * (i % 64)));
    }
    const WriteCounts floorAfter = CountWrites();
    ::close(fd);
    floor.wchar += floorAfter.wchar - floorBefore.wchar;
    floor.writeBytes += floorAfter.writeBytes - floorBefore.writeBytes;
  }
  const double posted = static_cast<double>(kPosted) * static_cast<double>(state.iterations());
  state.counters["wchar_B_per_row"] = measured.wchar / posted;
  state.counters["pages_per_row"] = measured.writeBytes / 4096 / posted;
  state.counters["cpu_ms_per_row"] = measured.cpuSeconds * 1000 / posted;
  state.counters["cpu_pct_of_3s"] = measured.cpuSeconds / posted / 3 * 100;
  state.counters["floor_wchar_B_per_row"] = floor.wchar / posted;
  state.counters["ratio"] = floor.wchar > 0 ? measured.wchar / floor.wchar : 0;
  state.counters["load1"] = load / static_cast<double>(state.iterations());
}
// One iteration a run: run with --benchmark_repetitions for the spread.
BENCHMARK(BM_PollingWrites)
    ->Arg(99000)
    ->Arg(10 * kRows)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(WorkFolder());
  return 0;
}
