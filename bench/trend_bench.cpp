// Redrawing the trend pane for 10,000 to 1,000,000 rows against drawing 2,000 points, and the
// memory the rows take. A redraw is what the pane does for a new row: decimate, hand the
// points to the chart and paint it. The baseline is the same pane holding 2,000 rows, so it
// draws them all; it is measured in the same run and every row count reports its ratio.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <unistd.h>

#include "app/prompts.h"
#include "trend/decimate.h"
#include "trend/trend_row.h"
#include "trend/trend_store.h"
#include "app/trend_feed.h"
#include "app/trend_pane.h"
#include "table/measurement_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using ionlog::app::TrendFeed;
using ionlog::app::TrendPane;
using ionlog::trend::SeriesCatalog;
using ionlog::trend::TrendStore;

constexpr int kWidth = 1000;
constexpr int kHeight = 400;
constexpr int kBaselineRows = 2000;

// A polling run: pH on channel 1 and mV on channel 2 in turn, one row every 3 s.
void Fill(TrendStore& store, SeriesCatalog& catalog, int rows) {
  const double start = 1.7e12;
  const auto ph = catalog.ValueSeries("pH", 1);
  const auto mv = catalog.ValueSeries("мВ", 2);
  const auto t1 = catalog.TemperatureSeries(1);
  const auto t2 = catalog.TemperatureSeries(2);
  store.Reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    const bool first = i % 2 == 0;
    const double wave = std::sin(i * 0.001) + 0.1 * std::sin(i * 0.37);
    store.Append(start + i * 3000.0, first ? 7 + wave : 120 + 30 * wave, 22 + wave,
                 first ? ph : mv, first ? t1 : t2, i + 1);
  }
}

// Resident memory of the process in bytes.
double Resident() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Processor time of this thread: unlike wall time, it does not count waiting for a busy machine.
double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Rig {
  ionlog::table::MeasurementTable table;  // stays closed: the rows are adopted
  ionlog::app::Prompts prompts = ionlog::app::Prompts::Interactive();
  std::unique_ptr<TrendFeed> feed;
  std::unique_ptr<TrendPane> pane;
  QImage image{kWidth, kHeight, QImage::Format_ARGB32_Premultiplied};
  double storeBytes = 0;
  double residentAdded = 0;

  explicit Rig(int rows) {
    // Memory freed by the previous rig would otherwise be reused and hide what this one takes.
    malloc_trim(0);
    const double before = Resident();
    feed = std::make_unique<TrendFeed>(table);
    pane = std::make_unique<TrendPane>(*feed, prompts);
    pane->resize(kWidth, kHeight);
    pane->show();
    TrendStore store;
    SeriesCatalog catalog;
    Fill(store, catalog, rows);
    storeBytes = static_cast<double>(store.Bytes());
    feed->Adopt(std::move(store), std::move(catalog));
    QApplication::processEvents();
    Redraw();
    residentAdded = Resident() - before;
  }
  // One redraw of the pane, painted into an image as the screen would get it.
  void Redraw() {
    pane->Redraw();
    QPainter painter(&image);
    pane->View()->render(&painter);
  }
  // Wall and processor seconds per redraw.
  std::pair<double, double> SecondsPerRedraw(int times) {
    const auto start = Clock::now();
    const double cpu = ThreadCpu();
    for (int i = 0; i < times; ++i) Redraw();
    return {std::chrono::duration<double>(Clock::now() - start).count() / times,
            (ThreadCpu() - cpu) / times};
  }
};

std::pair<double, double> Baseline() {
  static const std::pair<double, double> seconds = [] {
    Rig rig(kBaselineRows);
    rig.SecondsPerRedraw(5);
    return rig.SecondsPerRedraw(40);
  }();
  return seconds;
}

void BM_Redraw(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const auto [baseline, baselineCpu] = Baseline();
  Rig rig(rows);
  double total = 0, cpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpuStart = ThreadCpu();
    rig.Redraw();
    total += std::chrono::duration<double>(Clock::now() - start).count();
    cpu += ThreadCpu() - cpuStart;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["baseline_2000_points_ms"] = baseline * 1000;
  state.counters["redraw_ms"] = total / iterations * 1000;
  state.counters["ratio"] = total / iterations / baseline;
  state.counters["cpu_ratio"] = cpu / iterations / baselineCpu;
  state.counters["rows_MB"] = rig.storeBytes / 1e6;
  state.counters["resident_added_MB"] = rig.residentAdded / 1e6;
}
BENCHMARK(BM_Redraw)->Arg(kBaselineRows)->Arg(10000)->Arg(100000)->Arg(1000000)
    ->Unit(benchmark::kMillisecond);

// The decimation alone, for both value series and both temperature series, with the block
// summaries (brought up to date once, as the pane keeps them).
void BM_Decimate(benchmark::State& state) {
  TrendStore store;
  SeriesCatalog catalog;
  Fill(store, catalog, static_cast<int>(state.range(0)));
  const double x0 = *store.First(), x1 = *store.Last();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ionlog::trend::Decimate(store.ValueInput(2), x0, x1, kWidth,
                                                     &store.ValueSummary(2)));
    benchmark::DoNotOptimize(ionlog::trend::Decimate(store.TemperatureInput(2), x0, x1, kWidth,
                                                     &store.TemperatureSummary(2)));
  }
}
BENCHMARK(BM_Decimate)->Arg(kBaselineRows)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
