// Publishing stored rows to a local mosquitto: the publisher (rows read from the table, ordered
// QoS 1 with acknowledgements, a synced mark) against a bare libmosquitto client sending the
// same payloads at QoS 1, in the same run. Also reports the mark's bytes written per row.

#include <benchmark/benchmark.h>
#include <mosquitto.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "broker/payload.h"
#include "broker/publisher.h"
#include "broker/table_rows.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using ionlog::broker::Publisher;
using ionlog::test::MqttBroker;

// A table of rows as polling stores them (a backlog left while the broker was away).
void MakeTable(const std::filesystem::path& path, int rows) {
  // The table is created empty and opened with its index; each row is then added by Append, field
  // setters and Post.
  ionlog::table::CreateMeasurementTable(path, "");
  ionlog::table::MeasurementTable table;
  table.OpenIndexed(path);
  for (int n = 1; n <= rows; ++n) {
    table.Append();
    table.FieldByName("N").SetAsInteger(n);
    table.FieldByName("NDEV").SetAsInteger(3);
    table.FieldByName("MODE").SetAsInteger(1);
    table.FieldByName("CHAN").SetAsInteger(1);
    table.FieldByName("UNIT").SetAsText("pH");
    table.FieldByName("ION").SetAsText("H⁺");
    // VALUE is n/100 and n%100 joined with a dot, so n = 1234 gives "12.34", while n = 5 gives
    // "0.5", because the remainder is not zero-padded.
    table.FieldByName("VALUE").SetAsText(std::to_string(n / 100) + "." + std::to_string(n % 100));
    table.FieldByName("T").SetAsText("21.96 °C");
    table.FieldByName("TIME").SetAsText("22:50:26");
    table.FieldByName("DATE").SetAsText("16.12.26");
    table.FieldByName("NOTE").SetAsText("  ");
    table.Post();
  }
  // The table is closed before Payloads reads the same file through TableRows.
  table.Close();
}

std::vector<std::string> Payloads(const std::filesystem::path& path) {
  ionlog::broker::TableRows rows(path);
  std::vector<std::string> payloads;
  std::string buffer;
  // Row numbers run from 1 to Count(), and one buffer is reused for every row read.
  for (std::uint32_t k = 1; k <= rows.Count(); ++k) {
    rows.Read(k, 1, buffer);
    payloads.push_back(ionlog::broker::BuildPayload(rows.RowOf(buffer), "DATA 1.DBF", "."));
  }
  return payloads;
}

MqttBroker& Broker() {
  // A function-local static starts one broker on first use, and the publisher and the bare client
  // share it until the program exits.
  static MqttBroker broker;
  return broker;
}

double BarePublish(const std::vector<std::string>& rows) {
  mosquitto_lib_init();
  std::atomic<int> acked{0};
  // Each acknowledgement arrives on the loop thread, where the callback increments acked, passed
  // here as userdata; that is why the counter is atomic.
  mosquitto* mosq = mosquitto_new(nullptr, true, &acked);
  mosquitto_publish_callback_set(
      mosq, [](mosquitto*, void* counter, int) { ++*static_cast<std::atomic<int>*>(counter); });
  mosquitto_connect(mosq, "127.0.0.1", Broker().Port(), 30);
  mosquitto_loop_start(mosq);
  // Timing starts only after the connection, so connecting is not counted.
  const auto start = Clock::now();
  for (const std::string& row : rows) {
    mosquitto_publish(mosq, nullptr, "bench/bare/result", static_cast<int>(row.size()), row.data(),
                      1, false);
  }
  // The wait polls every 1 ms until every payload is acknowledged, so timing resolution is about a
  // millisecond.
  while (acked.load() < static_cast<int>(rows.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  mosquitto_disconnect(mosq);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  return took;
}

void BM_PublishBacklog(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  ionlog::test::TempDir dir;
  const auto table = dir.Path() / "DATA 1.DBF";
  MakeTable(table, count);
  // The payloads are built once, outside the timed loop, so the baseline times sending only.
  const std::vector<std::string> payloads = Payloads(table);
  double measured = 0;
  double baseline = 0;
  std::uint64_t markBytes = 0;
  for (auto _ : state) {
    ionlog::broker::PublisherOptions options;
    options.url = ionlog::broker::ParseBrokerUrl(Broker().Url("bench/meter"));
    // Each iteration gets a new publisher, connected to the broker's URL for the topic base.
    Publisher publisher(options, nullptr);
    const auto start = Clock::now();
    publisher.Republish(table, true);
    while (publisher.PendingCount() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    publisher.Stop();
    markBytes += publisher.MarkBytesWritten();
    // Only the publisher's time drives the benchmark's manual time, while the bare time feeds only
    // the counters.
    state.SetIterationTime(took);
    measured += took;
    baseline += BarePublish(payloads);
  }
  const auto iterations = static_cast<double>(state.iterations());
  // With count 20000, 3 iterations and a measured total of 6 s, this gives 60000 / 6 = 10000
  // rows/s; a ratio above 1 means the publisher is slower than the bare client.
  state.counters["rows_per_s"] = count * iterations / measured;
  state.counters["bare_rows_per_s"] = count * iterations / baseline;
  state.counters["ratio"] = measured / baseline;
  // The mark bytes summed over all iterations are divided by every row published.
  state.counters["mark_bytes_per_row"] = static_cast<double>(markBytes) / (count * iterations);
}
// Twice the rows should take about twice the time: the backlog drains in linear time.
BENCHMARK(BM_PublishBacklog)->Arg(20000)->Arg(100000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
