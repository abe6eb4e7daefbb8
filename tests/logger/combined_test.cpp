// Everything that may happen to a night of polling at once, against the real program, a real
// broker and a real file system: a series that rolls over while the broker is away, the logger
// killed twice (once right as it reconnects), restarted with the same --table, a full disk. At
// the end the broker must have had every row of every table of the series.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cstdio>
#include <map>
#include <set>
#include <mutex>
#include <atomic>

#include "broker/publish_mark.h"
#include "broker/table_rows.h"
#include "logger/logger_options.h"
#include "sim/simulated_meter.h"
#include "tests/logger/logger_process.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace ionlog::logger {
namespace {

using test::MqttBroker;
using test::MqttSubscriber;

// "table" and "n" of a payload.
std::pair<std::string, long> Identity(const std::string& payload) {
  const auto at = payload.find("\"table\":\"") + 9;
  const std::string table = payload.substr(at, payload.find('"', at) - at);
  return {table, std::stol(payload.substr(payload.find("\"n\":") + 4))};
}

// Every row of a table, as (table name, N), in table order.
std::vector<std::pair<std::string, long>> TableRowsOf(const fs::path& path) {
  broker::TableRows rows(path);
  std::vector<std::pair<std::string, long>> out;
  std::string record;
  for (std::uint32_t k = 1; k <= rows.Count(); ++k) {
    rows.Read(k, 1, record);
    if (!broker::TableRows::Deleted(record)) {
      out.emplace_back(path.filename().string(), rows.RowOf(record).n);
    }
  }
  return out;
}

// A small file system of its own, to fill up; none where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : where_(where) {
    fs::create_directories(where_);
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }
  // Fills the disk but for about `room` bytes.
  void Fill(std::size_t room) {
    std::FILE* f = std::fopen((where_ / "filler").c_str(), "wb");
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
    const auto size = fs::file_size(where_ / "filler");
    fs::resize_file(where_ / "filler", size > room ? size - room : 0);
  }
  void Free() { fs::remove(where_ / "filler"); }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// The logger's way to the broker: while closed, connections are refused and those open are cut.
// The broker is restarted and the test's subscriber is on it before the way opens again, so
// that the test sees every message the logger gets acknowledged.
class Gate {
 public:
  explicit Gate(int target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~Gate() {
    stop_ = true;
    thread_.join();
    Close();
    ::close(listener_);
  }
  int Port() const { return port_; }
  void Open() { open_ = true; }
  void Close() {
    open_ = false;
    const std::lock_guard lock(mutex_);
    for (auto& [a, b] : pairs_) {
      ::close(a);
      ::close(b);
    }
    pairs_.clear();
  }

 private:
  void Run() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      {
        const std::lock_guard lock(mutex_);
        for (auto& [a, b] : pairs_) {
          fds.push_back({a, POLLIN, 0});
          fds.push_back({b, POLLIN, 0});
        }
      }
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      const std::lock_guard lock(mutex_);
      if (fds[0].revents & POLLIN) {
        const int client = ::accept(listener_, nullptr, nullptr);
        const int server = open_ ? Connect() : -1;
        if (server < 0) {
          ::close(client);
        } else {
          pairs_.emplace_back(client, server);
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const std::size_t pair = (i - 1) / 2;
        if (pair >= pairs_.size()) break;
        auto& [a, b] = pairs_[pair];
        const int from = fds[i].fd;
        if (from != a && from != b) continue;
        const int to = from == a ? b : a;
        char buffer[4096];
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n <= 0 || ::write(to, buffer, static_cast<std::size_t>(n)) != n) {
          ::close(a);
          ::close(b);
          pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(pair));
          break;
        }
      }
    }
  }
  int Connect() const {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target_));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }

  int target_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> open_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

class CombinedTest : public testing::Test {
 protected:
  // Every message on the result topic, over all subscribers the broker's restarts needed.
  std::vector<std::string> Received() {
    std::vector<std::string> all = received_;
    if (sub_) {
      for (std::string& p : sub_->Payloads("lab/m1/result")) all.push_back(std::move(p));
    }
    return all;
  }
  void BrokerStop() {
    gate_.Close();
    received_ = Received();
    sub_.reset();
    broker_.Stop();
  }
  void BrokerStart() {
    broker_.Start();
    sub_ = std::make_unique<MqttSubscriber>(broker_, "lab/#");
    ASSERT_TRUE(sub_->Subscribed());
    gate_.Open();
  }
  std::vector<std::string> Args() const {
    return {"poll", "--port", meter_->SlavePath(), "--interval", "3", "--table", "DATA.DBF",
            "--mqtt", "mqtt://127.0.0.1:" + std::to_string(gate_.Port()) + "/lab/m1"};
  }
  bool WaitForTable(const fs::path& path, std::uint32_t rows, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        if (fs::exists(path) && broker::TableRows(path).Count() >= rows) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  test::TempDir dir_;
  MqttBroker broker_;
  Gate gate_{broker_.Port()};
  std::unique_ptr<MqttSubscriber> sub_;
  std::vector<std::string> received_;
  std::unique_ptr<sim::SimulatedMeter> meter_;
};

TEST_F(CombinedTest, EveryRowOfTheSeriesReachesTheBroker) {
  std::vector<std::string> legs;
  const fs::path folder = dir_.Path() / "disk";
  SmallDisk disk(folder);
  if (!disk.Mounted()) {
    std::printf("full-disk leg skipped: a tmpfs cannot be mounted here (not root?)\n");
  }
  sim::MeterOptions options;
  options.syn_interval = 250ms;
  meter_ = std::make_unique<sim::SimulatedMeter>(options);
  // Three row numbers left before the N field is full; published before (its mark is at the
  // start), so its row is due too.
  MakeTable(folder / "DATA.DBF", 99997, 1);
  broker::PublishMark::Open(folder / "DATA.DBF", {});
  BrokerStart();

  {
    Logger first(folder, Args());
    ASSERT_TRUE(sub_->WaitFor("lab/m1/result", 2, 15s)) << first.Errors();
    // The broker goes away; the table fills and polling goes on in the next of the series.
    BrokerStop();
    ASSERT_TRUE(WaitForTable(folder / "DATA 2.DBF", 1, 20s)) << first.Errors();
    legs.push_back("broker stopped across the rollover");
    first.Signal(SIGKILL);
    first.Wait(5s);
    legs.push_back("kill -9 while the broker is away");
  }
  {
    // The same --table goes on in the newest table of the series, not in a third.
    Logger second(folder, Args());
    ASSERT_TRUE(second.WaitForRows(1, 15s)) << second.Errors();
    EXPECT_NE(second.Rows().front().find("\"table\":\"DATA 2.DBF\""), std::string::npos)
        << second.Rows().front();
    BrokerStart();
    // Killed right as it reconnects: its "online" is the broker's first news of it.
    ASSERT_TRUE(sub_->WaitFor("lab/m1/status", 1, 20s)) << second.Errors();
    second.Signal(SIGKILL);
    second.Wait(5s);
    legs.push_back("kill -9 at the reconnect");
  }
  if (disk.Mounted()) {
    Logger third(folder, Args());
    ASSERT_TRUE(third.WaitForRows(1, 15s)) << third.Errors();
    disk.Fill(512);
    // A row that cannot be stored ends the logger, saying why; what is stored stays due.
    EXPECT_EQ(third.Wait(30s), kExitTable) << third.Errors();
    EXPECT_NE(third.Errors().find("Disk full?"), std::string::npos) << third.Errors();
    disk.Free();
    legs.push_back("full disk with the broker up");
  }
  {
    Logger last(folder, Args());
    ASSERT_TRUE(last.WaitForRows(2, 15s)) << last.Errors();
    last.Signal(SIGTERM);
    EXPECT_EQ(last.Wait(10s), kExitDone) << last.Errors();
    EXPECT_EQ(last.Errors().find("wait for the broker"), std::string::npos) << last.Errors();
  }
  EXPECT_FALSE(fs::exists(folder / "DATA 3.DBF"));

  std::vector<std::pair<std::string, long>> stored;
  for (const char* name : {"DATA.DBF", "DATA 2.DBF"}) {
    for (auto& row : TableRowsOf(folder / name)) stored.push_back(row);
  }
  std::vector<std::string> payloads;
  const auto everyRowArrived = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      payloads = Received();
      std::set<std::pair<std::string, long>> got;
      for (const auto& p : payloads) got.insert(Identity(p));
      bool all = true;
      for (const auto& row : stored) all = all && got.count(row) > 0;
      if (all) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  if (!everyRowArrived()) {
    std::string missing, got;
    std::set<std::pair<std::string, long>> ids;
    for (const auto& p : payloads) ids.insert(Identity(p));
    for (const auto& row : stored) {
      if (ids.count(row) == 0) missing += row.first + ":" + std::to_string(row.second) + " ";
    }
    for (const auto& id : ids) got += id.first + ":" + std::to_string(id.second) + " ";
    FAIL() << "not received: " << missing << "\nreceived: " << got;
  }
  // Nothing that is not in a table; per table, first arrivals in table order.
  const std::set<std::pair<std::string, long>> inTables(stored.begin(), stored.end());
  std::map<std::string, std::vector<long>> firstArrivals;
  std::set<std::pair<std::string, long>> seen;
  std::size_t repeats = 0;
  for (const auto& p : payloads) {
    const auto id = Identity(p);
    EXPECT_TRUE(inTables.count(id) > 0) << p;
    if (!seen.insert(id).second) {
      ++repeats;
      continue;
    }
    firstArrivals[id.first].push_back(id.second);
  }
  for (const auto& [name, ns] : firstArrivals) {
    std::vector<long> inOrder;
    for (const auto& row : stored) {
      if (row.first == name) inOrder.push_back(row.second);
    }
    EXPECT_EQ(ns, inOrder) << name;
  }
  std::printf("legs: %s\n", testing::PrintToString(legs).c_str());
  std::printf("rows stored %zu, received %zu, repeats %zu, mark bytes %ju + %ju\n", stored.size(),
              payloads.size(), repeats,
              static_cast<std::uintmax_t>(fs::file_size(folder / "DATA.mark")),
              static_cast<std::uintmax_t>(fs::file_size(folder / "DATA 2.mark")));
}

}  // namespace
}  // namespace ionlog::logger
