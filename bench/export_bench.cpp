// What a user pays for each way of taking rows out of the program, at 100,000 and 1,000,000 rows
// of real polls: the whole command, the file write and its sync included. Every benchmark
// measures, in the same run, the floors it is held against and reports ratio_<floor> =
// command / floor:
//   plain_synced_write  one write of a prepared buffer of the same size, synced as the command
//                       syncs its file;
//   plain_write         the same write without the sync;
//   plain_copy          reading the table file and writing it out again (the DBF copy);
//   libxlsxwriter       libxlsxwriter alone, in constant-memory mode, writing the same cells
//                       from memory and syncing its file (bench/xlsx_floor.cpp).
// peak_growth_MiB is how far the resident memory rose above where it stood before the command.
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

#include "bench/bench_support.h"
#include "bench/xlsx_floor.h"
#include "export/cell_text.h"
#include "export/csv_export.h"
#include "export/grid_export.h"
#include "export/save_grid.h"
#include "export/table_rows.h"
#include "export/typed_cells.h"
#include "export/xlsx_export.h"
#include "table/table_commands.h"

namespace {

using ionlog::bench::Clock;
using ionlog::table::MeasurementTable;
using ionlog::table::TableCommands;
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

// What a command is held against, timed after each run of it; given the bytes it made.
struct Floor {
  std::string name;  // the counters are <name>_ms and ratio_<name>
  std::function<double(Fixture&, std::size_t bytes)> seconds;
};

fs::path FloorPath() {
  return WorkFolder() / "floor.out";
}

Floor PlainWriteFloor(bool sync) {
  return {sync ? "plain_synced_write" : "plain_write", [sync](Fixture&, std::size_t bytes) {
            return PlainWrite(FloorPath(), std::string(bytes, 'x'), sync);
          }};
}

// The table file read and written out again, not synced (the DBF copy is not).
Floor PlainCopyFloor() {
  return {"plain_copy", [](Fixture& f, std::size_t) {
            const auto start = Clock::now();
            const std::string bytes = ionlog::bench::ReadAll(f.path);
            const double read = Seconds(Clock::now() - start);
            return read + PlainWrite(FloorPath(), bytes, false);
          }};
}

std::string Zeros(int count) {
  return std::string(static_cast<std::size_t>(std::clamp(count, 0, 10)), '0');
}

// The cells the workbook save writes for the grid, in memory: its columns, types and number
// formats, read from the table untimed.
ionlog::bench::FloorSheet WorkbookCells(Fixture& f) {
  using ionlog::bench::FloorCell;
  const ex::GridSource grid = f.Grid();
  const auto columns = ex::TypedColumns(grid);
  ionlog::bench::FloorSheet sheet;
  sheet.name = f.path.stem().string();
  sheet.formats = {"yyyy-mm-dd hh:mm:ss"};
  std::vector<const ionlog::table::DbfField*> fields;
  for (const auto& c : columns) {
    sheet.titles.push_back(c.title);
    sheet.widths.push_back(static_cast<std::uint32_t>(
        c.kind == ex::CellKind::kDateTime ? std::max(c.width, 125) : c.width));
    fields.push_back(&f.table.FieldByName(c.field).Definition());
  }
  const auto& date = f.table.FieldByName("DATE").Definition();
  const auto format = [&](const std::string& number_format) {
    auto at = std::find(sheet.formats.begin(), sheet.formats.end(), number_format);
    if (at == sheet.formats.end()) at = sheet.formats.insert(at, number_format);
    return static_cast<std::uint8_t>(1 + (at - sheet.formats.begin()));
  };
  const auto text = [&](FloorCell& cell, std::string_view value) {
    if (value.empty()) return;
    cell.kind = FloorCell::kText;
    cell.bits = sheet.texts.size();
    sheet.texts.append(value).push_back('\0');
  };
  sheet.cells.reserve(std::size_t{f.table.RecordCount()} * columns.size());
  ex::ForEachRecord(f.table, [&](std::string_view record) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      FloorCell& cell = sheet.cells.emplace_back();
      const auto kind = columns[c].kind;
      const std::string_view stored = ex::StoredText(record, *fields[c]);
      if (kind == ex::CellKind::kDateTime) {
        const std::string_view day = ex::StoredText(record, date);
        if (const auto t = ex::ParseDateTime(day, stored)) {
          cell.kind = FloorCell::kDateTime;
          cell.format = 1;
          cell.bits =
              ionlog::bench::PackDateTime(t->year, t->month, t->day, t->hour, t->minute, t->second);
        } else {
          text(cell,
               std::string(day) + (day.empty() || stored.empty() ? "" : " ") + std::string(stored));
        }
      } else if (kind == ex::CellKind::kWholeNumber) {
        if (const auto n = ionlog::table::FieldNumber(record, *fields[c])) {
          cell.kind = FloorCell::kNumber;
          cell.number = *n;
        }
      } else if (kind == ex::CellKind::kMeasured || kind == ex::CellKind::kTemperature) {
        const bool temperature = kind == ex::CellKind::kTemperature;
        if (const auto n = ex::ParseNumberText(stored, grid.decimal_separator, temperature)) {
          cell.kind = FloorCell::kNumber;
          cell.number = n->value;
          std::string number_format = "0";
          if (n->decimals > 0) number_format += "." + Zeros(n->decimals);
          if (n->exponent) number_format += "E+00";
          if (temperature) number_format += " \"°C\"";
          cell.format = format(number_format);
        } else {
          text(cell, stored);
        }
      } else {
        text(cell, stored);
      }
    }
  });
  return sheet;
}

Floor LibxlsxwriterFloor() {
  return {"libxlsxwriter", [](Fixture& f, std::size_t) {
            const ionlog::bench::FloorSheet sheet = WorkbookCells(f);
            return ionlog::bench::WriteFloorWorkbook(sheet, WorkFolder() / "floor.xlsx");
          }};
}

struct Run {
  std::function<std::size_t(Fixture&)> command;  // returns the bytes it made
  std::vector<Floor> floors;
  std::function<void(Fixture&)> after;  // untimed, after each command
};

void Measure(benchmark::State& state, const Run& run) {
  Fixture& fixture = Table(static_cast<int>(state.range(0)));
  double measured = 0;
  std::vector<double> floors(run.floors.size(), 0.0);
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
    for (std::size_t i = 0; i < run.floors.size(); ++i) {
      floors[i] += run.floors[i].seconds(fixture, bytes);
    }
  }
  std::error_code ec;
  fs::remove(FloorPath(), ec);
  fs::remove(WorkFolder() / "floor.xlsx", ec);
  const auto iterations = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < run.floors.size(); ++i) {
    const std::string& name = run.floors[i].name;
    state.counters[name + "_ms"] = floors[i] / iterations * 1000;
    state.counters["ratio_" + name] = floors[i] > 0 ? measured / floors[i] : 0;
  }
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
  run.floors = {PlainWriteFloor(true), PlainWriteFloor(false)};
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
  run.floors = {PlainWriteFloor(false)};
  Measure(state, run);
}

void BM_SaveWorkbook(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "report.xlsx";
    ex::WriteWorkbook(f.Grid(), path);
    return SizeOf(path);
  };
  run.floors = {LibxlsxwriterFloor(), PlainWriteFloor(true)};
  Measure(state, run);
}

void BM_SaveCsv(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "report.csv";
    ex::WriteCsv(f.Grid(), path);
    return SizeOf(path);
  };
  run.floors = {PlainWriteFloor(true), PlainWriteFloor(false)};
  Measure(state, run);
}

// The DBF copy against copying the table file: the copy becomes the open table; the original
// is opened again, untimed, for the next run.
void BM_SaveDbf(benchmark::State& state) {
  Run run;
  run.command = [](Fixture& f) {
    const auto path = WorkFolder() / "copy.dbf";
    f.commands.CopyTable(path.string());
    return SizeOf(path);
  };
  run.floors = {PlainCopyFloor()};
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
