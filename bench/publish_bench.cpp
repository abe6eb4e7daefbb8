// Publishing stored rows to a local mosquitto: the publisher (spool file, ordered QoS 1 with
// acknowledgements) against a bare libmosquitto client sending the same payloads at QoS 1, in the
// same run. Also reports the spool's size per row.

#include <benchmark/benchmark.h>
#include <mosquitto.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "broker/payload.h"
#include "broker/publisher.h"
#include "broker/spool.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ionlog::broker::Publisher;
using ionlog::test::MqttBroker;

constexpr int kRows = 20000;

std::vector<std::string> Payloads() {
  std::vector<std::string> rows;
  ionlog::broker::StoredRow row;
  row.device = 3;
  row.mode = 1;
  row.channel = 1;
  row.unit = "pH";
  row.ion = "H⁺";
  row.temperature = "21,99";
  row.time = "22:50:26";
  row.date = "16.12.26";
  row.note = "  ";
  for (int n = 1; n <= kRows; ++n) {
    row.n = n;
    row.value = std::to_string(6 + n % 300 / 100) + "," + std::to_string(10 + n % 90);
    rows.push_back(ionlog::broker::BuildPayload(row, "DATA 1.DBF", ","));
  }
  return rows;
}

MqttBroker& Broker() {
  static MqttBroker broker;
  return broker;
}

double BarePublish(const std::vector<std::string>& rows) {
  mosquitto_lib_init();
  std::atomic<int> acked{0};
  mosquitto* mosq = mosquitto_new(nullptr, true, &acked);
  mosquitto_publish_callback_set(
      mosq, [](mosquitto*, void* counter, int) { ++*static_cast<std::atomic<int>*>(counter); });
  mosquitto_connect(mosq, "127.0.0.1", Broker().Port(), 30);
  mosquitto_loop_start(mosq);
  const auto start = Clock::now();
  for (const std::string& row : rows) {
    mosquitto_publish(mosq, nullptr, "bench/bare/result", static_cast<int>(row.size()), row.data(),
                      1, false);
  }
  while (acked.load() < static_cast<int>(rows.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  return took;
}

void BM_PublishRows(benchmark::State& state) {
  const std::vector<std::string> rows = Payloads();
  double measured = 0;
  double baseline = 0;
  for (auto _ : state) {
    ionlog::test::TempDir dir;
    ionlog::broker::PublisherOptions options;
    options.url = ionlog::broker::ParseBrokerUrl(Broker().Url("bench/meter"));
    Publisher publisher(options, nullptr);
    publisher.UseSpool(dir.Path() / "t.spool");
    const auto start = Clock::now();
    for (const std::string& row : rows) publisher.Publish(row);
    while (publisher.PendingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    publisher.Stop();
    state.SetIterationTime(took);
    measured += took;
    baseline += BarePublish(rows);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = kRows * iterations / measured;
  state.counters["bare_rows_per_s"] = kRows * iterations / baseline;
  state.counters["ratio"] = measured / baseline;
}
BENCHMARK(BM_PublishRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Rows kept while the broker is away: the spool's bytes per row, and the append rate against
// plain appends of the same lines to a file.
void BM_SpoolRows(benchmark::State& state) {
  const std::vector<std::string> rows = Payloads();
  double measured = 0;
  double baseline = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    ionlog::test::TempDir dir;
    auto start = Clock::now();
    {
      ionlog::broker::Spool spool(dir.Path() / "t.spool");
      for (const std::string& row : rows) spool.Append(row);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    bytes = std::filesystem::file_size(dir.Path() / "t.spool");
    start = Clock::now();
    {
      std::FILE* plain = std::fopen((dir.Path() / "plain").c_str(), "w");
      for (const std::string& row : rows) {
        std::fputs(row.c_str(), plain);
        std::fputc('\n', plain);
        std::fflush(plain);
      }
      std::fclose(plain);
    }
    baseline += std::chrono::duration<double>(Clock::now() - start).count();
    measured += took;
    state.SetIterationTime(took);
  }
  state.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
  state.counters["rows_per_s"] = kRows * static_cast<double>(state.iterations()) / measured;
  state.counters["ratio"] = measured / baseline;
}
BENCHMARK(BM_SpoolRows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
