// The measurement table at 100,000 and 1,000,000 rows against plain file I/O moving the same
// bytes. Every benchmark reports its own baseline, measured in the same run, and the ratio.
// The rows are those of a real poll: a mV value, a temperature with its unit, a note with
// Cyrillic and markup characters every 50 rows. The program's own tables stop at 99,999 rows
// (the N field); the big table lets N repeat, as a table another program made may.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "table/index_file.h"
#include "table/table_commands.h"

namespace {

using ionlog::table::DbfFile;
using ionlog::table::MeasurementFields;
using ionlog::table::MeasurementTable;
using ionlog::table::OpenMode;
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

// Row i of a poll every 3 s from 1 Jan 2026, as the decoding stores it.
std::string PolledRecord(const DbfFile& file, std::uint32_t i) {
  using namespace ionlog::table;
  std::string record = file.BlankRecord();
  const auto& f = file.Fields();
  SetFieldInteger(record, f[0], i % 99999 + 1);
  SetFieldInteger(record, f[1], 1234);
  SetFieldInteger(record, f[2], 3);
  SetFieldInteger(record, f[3], 1);
  SetFieldText(record, f[4], "мВ");
  SetFieldText(record, f[5], "");
  char text[64];
  std::snprintf(text, sizeof text, "%.1f ", 200.0 + (i % 4000) / 10.0);
  SetFieldText(record, f[6], text);
  std::snprintf(text, sizeof text, "%.2f °C", 20.0 + (i % 300) / 100.0);
  SetFieldText(record, f[7], text);
  const std::uint64_t seconds = 3ull * i;
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(seconds / 3600 % 24),
                unsigned(seconds / 60 % 60), unsigned(seconds % 60));
  SetFieldText(record, f[8], text);
  const std::uint64_t day = seconds / 86400;
  std::snprintf(text, sizeof text, "%02u.%02u.%02u", unsigned(day % 28 + 1), unsigned(day / 28 % 12 + 1),
                unsigned(26 + day / 336) % 100);
  SetFieldText(record, f[9], text);
  if (i % 50 == 49) SetFieldText(record, f[10], "Проба №" + std::to_string(i) + " <буфер> & \"pH 7\"");
  return record;
}

// RssAnon of this process, in bytes.
double AnonymousResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) * 1024;
  }
  return 0;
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

// A table of polled rows, written once as its bytes and copied for each run.
const std::filesystem::path& Template(std::uint32_t rows = kRows) {
  static std::map<std::uint32_t, std::filesystem::path> made;
  auto& path = made[rows];
  if (!path.empty()) return path;
  path = WorkFolder() / ("template-" + std::to_string(rows) + ".dbf");
  ionlog::table::CreateMeasurementTable(path, "DB1251RU0");
  auto file = DbfFile::Open(path, OpenMode::kExclusive);
  std::string slice;
  for (std::uint32_t i = 0; i < rows; ++i) {
    slice += PolledRecord(*file, i);
    if (slice.size() >= (8u << 20) || i + 1 == rows) {
      file->AppendRecords(slice);
      slice.clear();
    }
  }
  file->Close();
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

// What a user pays to open a table and close it again: the pack check, the index built and
// written, the close. Baseline: reading the table and writing a file the size of its index.
void BM_OpenAndClose(benchmark::State& state) {
  const auto rows = static_cast<std::uint32_t>(state.range(0));
  const auto path = WorkFolder() / "open.dbf";
  std::filesystem::copy_file(Template(rows), path,
                             std::filesystem::copy_options::overwrite_existing);
  double measured = 0;
  double baseline = 0;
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
  }
  Report(state, measured, baseline);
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
