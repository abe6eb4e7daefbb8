// The logger's rows by every path they take to the broker, against a real broker and the
// simulated meter: the same bytes whichever path, and never a row skipped for a damaged mark.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "broker/publish_mark.h"
#include "device/task/append_result.h"
#include "logger/logger_options.h"
#include "sim/reply_frames.h"
#include "sim/simulated_meter.h"
#include "table/measurement_table.h"
#include "table/table_commands.h"
#include "tests/logger/logger_process.h"
#include "tests/support/file_text.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace ionlog::logger {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::MqttBroker;
using test::MqttSubscriber;

// A table of a Russian Windows system (code page 1251), rows 1..count in mV as the meter sends
// them: their unit is stored as the bytes EC C2.
void MakeTable(const fs::path& path, int count) {
  table::CreateMeasurementTable(path, "DB1251RU0");
  table::MeasurementTable t;
  t.Open(path);
  t.CreateKeyIndex();
  for (int i = 1; i <= count; ++i) {
    sim::NotebookEntry entry;
    entry.unit = 2;
    entry.value = 100.0f + static_cast<float>(i);
    ASSERT_TRUE(device::AppendResult(t, sim::BuildResultFrame(entry, 3), 0));
  }
  t.Close();
}

// A hand-made mark slot (layout "IMK1", generation, has-key, key length, key, CRC-32 at 508).
std::string HandSlot(std::uint64_t generation, std::string_view key) {
  std::string slot(512, '\0');
  slot.replace(0, 4, "IMK1");
  for (int i = 0; i < 8; ++i) slot[4 + i] = static_cast<char>((generation >> (8 * i)) & 0xFF);
  slot[12] = 1;
  slot[13] = static_cast<char>(key.size());
  slot.replace(15, key.size(), key);
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < 508; ++i) {
    crc ^= static_cast<unsigned char>(slot[i]);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) slot[508 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return slot;
}

std::vector<int> Ns(const std::vector<std::string>& payloads) {
  std::vector<int> ns;
  for (const std::string& p : payloads) ns.push_back(json::parse(p)["n"].get<int>());
  return ns;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class RowPathsTest : public testing::Test {
 protected:
  void StartMeter() {
    sim::MeterOptions options;
    options.syn_interval = 250ms;
    options.state.serial = 4321;
    options.state.unit = 2;  // mV
    meter_ = std::make_unique<sim::SimulatedMeter>(std::move(options));
  }
  std::vector<std::string> Poll(const std::string& mqtt) const {
    return {"poll", "--port", meter_->SlavePath(), "--table", "t.dbf", "--mqtt", mqtt};
  }

  test::TempDir dir_;
  std::unique_ptr<sim::SimulatedMeter> meter_;
};

// A mark that is there but cannot be read, or gone from a table the sidecar says was
// published, sends the table again from its first row, by publish and by a restarted poll,
// said once; only a table never published starts after its last row.
TEST_F(RowPathsTest, ADamagedMarkNeverSkipsARow) {
  StartMeter();
  MqttBroker broker;
  const std::string url = broker.Url("lab/m");
  const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    const char* name;
    std::function<void(const fs::path& mark, const fs::path& dir)> spoil;
    const char* says;
    bool published = true;
  };
  const Case cases[] = {
      {"cut to 0 bytes", [](const fs::path& m, const fs::path&) { fs::resize_file(m, 0); },
       "0 bytes long"},
      {"zeroed",
       [](const fs::path& m, const fs::path&) {
         std::ofstream(m, std::ios::binary | std::ios::trunc) << std::string(1024, '\0');
       },
       "only zeroes"},
      {"both slots torn",
       [](const fs::path& m, const fs::path&) {
         std::ofstream(m, std::ios::binary | std::ios::trunc) << std::string(1024, 'Z');
       },
       "neither of its slots"},
      {"generation 2^64-1 hiding the next mark",
       [](const fs::path& m, const fs::path&) {
         // The first row's key, as the newest mark there could be.
         std::string bytes = test::FileText(m);
         bytes.replace(0, 512, HandSlot(~std::uint64_t{0}, "x"));
         std::ofstream(m, std::ios::binary | std::ios::trunc) << bytes;
       },
       "generation 18446744073709551615"},
      {"deleted, the sidecar says published",
       [](const fs::path& m, const fs::path&) { fs::remove(m); }, "was published before"},
      {"deleted, never published",
       [](const fs::path& m, const fs::path& dir) {
         fs::remove(m);
         fs::remove(dir / "t.audit");
       },
       nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool byPoll : {false, true}) {
      SCOPED_TRACE(byPoll ? "a restarted poll" : "publish");
      test::TempDir dir;
      MakeTable(dir.Path() / "t.dbf", 10);
      {
        Logger first(dir.Path(), {"publish", "--table", "t.dbf", "--from-start", "--mqtt", url});
        ASSERT_EQ(first.Wait(20s), kExitDone) << first.Errors();
      }
      ASSERT_TRUE(broker::PublishMark::Read(dir.Path() / "t.dbf"));
      c.spoil(broker::PublishMark::PathFor(dir.Path() / "t.dbf"), dir.Path());
      MqttSubscriber sub(broker, "lab/m/result");
      ASSERT_TRUE(sub.Subscribed());
      std::unique_ptr<Logger> logger;
      if (byPoll) {
        logger = std::make_unique<Logger>(dir.Path(), Poll(url));
        ASSERT_TRUE(logger->WaitForRows(1, 10s)) << logger->Errors();
        ASSERT_TRUE(sub.WaitFor("lab/m/result", c.published ? 11 : 1, 10s)) << logger->Errors();
        logger->Signal(SIGTERM);
        EXPECT_EQ(logger->Wait(10s), kExitDone) << logger->Errors();
      } else {
        logger = std::make_unique<Logger>(
            dir.Path(), std::vector<std::string>{"publish", "--table", "t.dbf", "--mqtt", url});
        EXPECT_EQ(logger->Wait(20s), kExitDone) << logger->Errors();
        std::this_thread::sleep_for(300ms);
      }
      std::vector<int> ns = Ns(sub.Payloads("lab/m/result"));
      std::vector<int> expected = c.published ? all : std::vector<int>{};
      if (byPoll) expected.push_back(11);
      ns.resize(std::min(ns.size(), expected.size()));
      EXPECT_EQ(ns, expected);
      if (c.says != nullptr) {
        EXPECT_EQ(Count(logger->Errors(), c.says), 1u) << logger->Errors();
        EXPECT_EQ(Count(logger->Errors(), "publishing it from its first row"), 1u);
      } else {
        EXPECT_EQ(logger->Errors().find("from its first row"), std::string::npos)
            << logger->Errors();
      }
    }
  }
}

// One table's rows sent by every path: live, backlog after a restart, a resend, a notebook
// download published later, publish, publish --from-start, and the printed lines of poll,
// notebook and dump. For each N every path gives the same bytes: the unit read in the table's
// code page, the serial the meter had when the row was stored.
TEST_F(RowPathsTest, OneRowOnePayloadWhicheverPath) {
  StartMeter();
  MqttBroker broker;
  const std::string url = broker.Url("lab/m");
  table::CreateMeasurementTable(dir_.Path() / "t.dbf", "DB1251RU0");
  std::map<int, std::set<std::string>> byN;
  std::map<std::string, std::size_t> paths;
  const auto take = [&](const std::string& path, const std::vector<std::string>& payloads) {
    for (const std::string& p : payloads) byN[json::parse(p)["n"].get<int>()].insert(p);
    paths[path] += payloads.size();
  };

  {
    MqttSubscriber sub(broker, "lab/m/#");
    Logger live(dir_.Path(), Poll(url));
    ASSERT_TRUE(sub.WaitFor("lab/m/result", 2, 15s)) << live.Errors();
    live.Signal(SIGTERM);
    ASSERT_EQ(live.Wait(10s), kExitDone) << live.Errors();
    take("printed by poll", live.Rows());
    take("live", sub.Payloads("lab/m/result"));
  }
  broker.Stop();
  std::size_t stored = 0;
  {
    Logger away(dir_.Path(), Poll(url));
    ASSERT_TRUE(away.WaitForRows(2, 15s)) << away.Errors();
    away.Signal(SIGTERM);
    ASSERT_EQ(away.Wait(10s), kExitDone) << away.Errors();
    take("printed while the broker was away", away.Rows());
    stored = byN.size();
  }
  broker.Start();
  {
    MqttSubscriber sub(broker, "lab/m/#");
    Logger back(dir_.Path(), Poll(url));
    // The backlog first, then the rows stored from now on.
    const auto highest = [&] {
      const auto ns = Ns(sub.Payloads("lab/m/result"));
      return ns.empty() ? 0 : *std::max_element(ns.begin(), ns.end());
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (highest() <= static_cast<int>(stored) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(highest(), static_cast<int>(stored)) << back.Errors();
    take("backlog after a restart", sub.Payloads("lab/m/result"));
    // A resend of everything so far, as the collector asks for a gap.
    const std::size_t before = sub.Payloads("lab/m/result").size();
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.Port(), 30), MOSQ_ERR_SUCCESS);
    const std::string request = R"({"table":"t.dbf","from":1,"to":)" + std::to_string(stored) + "}";
    mosquitto_publish(client, nullptr, "lab/m/resend", static_cast<int>(request.size()),
                      request.data(), 1, false);
    mosquitto_loop(client, 100, 1);
    ASSERT_TRUE(sub.WaitFor("lab/m/resent", 1, 15s)) << back.Errors();
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    back.Signal(SIGTERM);
    ASSERT_EQ(back.Wait(10s), kExitDone) << back.Errors();
    const auto results = sub.Payloads("lab/m/result");
    take("resent", std::vector<std::string>(results.begin() + static_cast<long>(before),
                                            results.end()));
    take("printed by the restarted poll", back.Rows());
  }
  {
    Logger notebook(dir_.Path(), {"notebook", "--port", meter_->SlavePath(), "--table", "t.dbf"});
    ASSERT_EQ(notebook.Wait(30s), kExitDone) << notebook.Errors();
    ASSERT_EQ(notebook.Rows().size(), 5u);
    take("printed by notebook", notebook.Rows());
  }
  for (const bool fromStart : {false, true}) {
    MqttSubscriber sub(broker, "lab/m/result");
    std::vector<std::string> args = {"publish", "--table", "t.dbf", "--mqtt", url};
    if (fromStart) args.push_back("--from-start");
    Logger publish(dir_.Path(), args);
    ASSERT_EQ(publish.Wait(20s), kExitDone) << publish.Errors();
    std::this_thread::sleep_for(300ms);
    take(fromStart ? "publish --from-start" : "publish (the notebook rows)",
         sub.Payloads("lab/m/result"));
  }
  Logger dump(dir_.Path(), {"dump", "--table", "t.dbf"});
  ASSERT_EQ(dump.Wait(10s), kExitDone) << dump.Errors();
  take("dump", dump.Rows());

  for (const auto& [path, count] : paths) EXPECT_GT(count, 0u) << path;
  EXPECT_EQ(paths["publish (the notebook rows)"], 5u);
  EXPECT_EQ(paths["publish --from-start"], byN.size());
  ASSERT_GE(byN.size(), stored + 5);
  for (const auto& [n, payloads] : byN) {
    EXPECT_EQ(payloads.size(), 1u) << "N " << n << ":\n" << testing::PrintToString(payloads);
    const json row = json::parse(*payloads.begin());
    EXPECT_EQ(row["serial"], "4321") << *payloads.begin();
    if (row["notebook_entry"].is_null()) {
      EXPECT_EQ(row["unit"], "мВ") << *payloads.begin();
    }
  }
  // The sidecar holds the serial once, from the first row.
  const std::string trail = test::FileText(dir_.Path() / "t.audit");
  EXPECT_EQ(Count(trail, R"("kind":"serial","serial":"4321","from_n":1})"), 1u) << trail;
  EXPECT_EQ(Count(trail, R"("kind":"published")"), 1u) << trail;
}

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Anyone on an open broker may flood PREFIX/resend: 3,000 requests with 100 KB table names and
// 22,000 more neither grow the logger nor get an answer each.
TEST_F(RowPathsTest, AResendFloodIsBounded) {
  StartMeter();
  MqttBroker broker;
  MqttSubscriber sub(broker, "lab/m/#");
  Logger logger(dir_.Path(), Poll(broker.Url("lab/m")));
  ASSERT_TRUE(sub.WaitFor("lab/m/result", 1, 15s)) << logger.Errors();
  std::this_thread::sleep_for(500ms);
  const long before = ResidentKb(logger.Pid());

  mosquitto* client = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.Port(), 30), MOSQ_ERR_SUCCESS);
  const auto send = [&](const std::string& payload, int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(mosquitto_publish(client, nullptr, "lab/m/resend",
                                  static_cast<int>(payload.size()), payload.data(), 0, false),
                MOSQ_ERR_SUCCESS);
      mosquitto_loop(client, 0, 1);
    }
    for (int i = 0; i < 2000 && mosquitto_want_write(client); ++i) mosquitto_loop(client, 10, 1);
  };
  send(R"({"table":")" + std::string(100 * 1024, 'x') + R"(","from":1,"to":1})", 3000);
  send(R"({"table":"NONE.DBF","from":1,"to":1})", 22000);
  mosquitto_disconnect(client);
  mosquitto_destroy(client);
  std::this_thread::sleep_for(3s);
  const long after = ResidentKb(logger.Pid());
  std::printf("logger resident: %ld KB before the flood, %ld KB after\n", before, after);
  EXPECT_LT(after - before, 16 * 1024);
  const auto replies = sub.Payloads("lab/m/resent");
  EXPECT_LE(replies.size(), 200u);
  for (const std::string& reply : replies) EXPECT_LT(reply.size(), 200u);
  ASSERT_TRUE(logger.WaitForError("resend requests dropped unanswered", 5s)) << logger.Errors();
  // Polling went on through it.
  const std::size_t rows = logger.Rows().size();
  ASSERT_TRUE(logger.WaitForRows(rows + 1, 10s)) << logger.Errors();
  logger.Signal(SIGTERM);
  EXPECT_EQ(logger.Wait(10s), kExitDone) << logger.Errors();
}

}  // namespace
}  // namespace ionlog::logger
