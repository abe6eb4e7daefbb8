#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_url.h"
#include "collector/database.h"
#include "collector/resend_planner.h"

struct mosquitto;
struct mosquitto_message;

namespace ionlog::collector {

struct CollectorOptions {
  broker::BrokerUrl url;  // prefix: the loggers' common prefix P, may be empty
  std::string password;
  std::string caFile;
  std::string clientId = "ionlog-collect";
  std::string conninfo;
  std::size_t queueRows = 20000;
  std::size_t queueBytes = 64 << 20;  // what the queued messages may hold in all
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
  ResendPlanner::Timing resend;
};

// Counts since the start, for the closing line and the tests.
struct CollectorCounts {
  std::uint64_t received = 0;
  std::uint64_t inserted = 0;
  std::uint64_t repeated = 0;
  std::uint64_t rejected = 0;
  std::uint64_t resendRequests = 0;
  std::map<std::string, LoggerCounts> loggers;  // by logger prefix
};

// Takes what the loggers publish under P from the broker (a persistent session with a fixed
// client id, QoS 1) and stores it in PostgreSQL. libmosquitto acknowledges a message before
// it is handed over, so the network thread only queues it; a database thread stores the queue
// in short transactions, and asks the loggers to publish again the rows that their retained
// state shows and the database lacks (a message lost with a crash of this program, or by a
// broker that dropped it). A full queue stops the reading, so the broker keeps the rest.
class Collector {
 public:
  using Log = std::function<void(const std::string&)>;

  Collector(CollectorOptions options, Log log);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Runs until stop() says so or the database refuses this collector; returns 0, or 8 after a
  // refusal. After stop() the rows received are stored, or given up, within about 2.5 s.
  // Abandoned(): the broker thread was still stuck in a connect when Run returned, and the
  // object must not be destroyed (the process ends).
  int Run(const std::function<bool()>& stop);
  bool Abandoned() const { return abandoned_; }
  CollectorCounts Counts() const;

 private:
  enum class Leaf { kResult, kAlarm, kState, kResent };
  struct Item {
    Leaf leaf;
    Received message;
  };

  void NetworkThread();
  bool Session(mosquitto* mosq);
  void OnMessage(const mosquitto_message* message);
  void DatabaseThread();
  bool StoreBatch(Database& db, std::vector<Item>& batch);
  // Tells the database, and the counts, what was done for each logger since the last time.
  void AddCounts(Database& db, std::map<std::string, LoggerCounts>& delta, bool now);
  void Say(const std::string& text);
  // Says text once per change of the named state.
  void SayState(std::string& last, const std::string& text);
  bool Sleep(std::chrono::milliseconds pause);  // false: stopping

  CollectorOptions options_;
  Log log_;
  ResendPlanner planner_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  std::size_t queuedBytes_ = 0;
  std::map<std::string, LoggerCounts> unsaved_;  // counts not yet in collector_counts
  std::chrono::steady_clock::time_point countsDue_;
  std::vector<ResendRequest> outbox_;
  bool stopping_ = false;
  bool networkDone_ = false;
  bool databaseDone_ = false;
  bool databaseReady_ = false;
  std::optional<std::string> refusal_;
  CollectorCounts counts_;
  std::chrono::steady_clock::time_point drainUntil_;

  std::string brokerState_, databaseState_, queueState_;  // what was said last
  int connack_ = -1;
  bool abandoned_ = false;
  std::thread network_, database_;
};

}  // namespace ionlog::collector
