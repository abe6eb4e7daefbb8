#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "broker/broker_url.h"
#include "broker/spool.h"

struct mosquitto;

namespace ionlog::broker {

// False in a build made without the MQTT client library (Debian has none for Windows): there
// the Publisher's constructor throws std::invalid_argument with kPublishingUnavailable.
bool PublishingAvailable();
inline constexpr const char* kPublishingUnavailable =
    "MQTT is not available in this build (it was made without an MQTT client library)";

struct PublisherOptions {
  BrokerUrl url;
  std::string password;  // empty: none
  std::string caFile;    // for mqtts: the certificates to trust; empty: the system's
  std::string clientId;  // empty: made from the host name and the process id
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
};

// Publishes stored rows to PREFIX/result (QoS 1) in the order they were stored, from its own
// thread, so that whoever stores rows never waits for the broker. Every row goes through a spool
// file first and leaves it only when the broker has acknowledged it; when the broker is away the
// publisher tries again after 1 s, 2 s, 4 s ... up to a minute. PREFIX/status is kept "online"
// (retained) while connected, and "offline" as the last will and after Stop.
class Publisher {
 public:
  using Log = std::function<void(const std::string&)>;

  // Log receives progress texts ("connected", "unreachable ...") on the publisher's thread.
  // Throws std::invalid_argument when the options cannot be used (a CA file that is missing).
  Publisher(PublisherOptions options, Log log);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Makes rows go to this spool file, and takes over (and sends first) rows left in it by an
  // earlier run. Throws std::system_error when the file cannot be used.
  void UseSpool(const std::filesystem::path& path);
  // Spools one row (UseSpool first) and hands it to the publishing thread; does not wait for
  // the broker. Throws std::system_error when the spool cannot be written.
  void Publish(const std::string& payload);

  // Why the broker cannot be used and trying again will not help (the login or the TLS
  // handshake was refused, the host name is unknown); the publisher then stops trying.
  std::optional<std::string> Refusal() const;
  bool Connected() const;
  // Rows spooled and not yet acknowledged.
  std::size_t PendingCount() const;

  // Sends what it can within flushLimit, sets the status "offline" and disconnects. Rows not
  // acknowledged by then stay in the spool for the next start. Idempotent.
  void Stop(std::chrono::milliseconds flushLimit = std::chrono::seconds(2));

 private:
  enum class Session { kLost, kStopped, kRefused };
  void Run();
  Session Connect(mosquitto* mosq);
  Session Serve(mosquitto* mosq);
  void SendPending(mosquitto* mosq);
  void Acknowledged(int mid);
  void Refuse(const std::string& reason);
  void Say(const std::string& text);
  std::string Topic(const char* leaf) const;
  bool WaitStoppable(std::chrono::milliseconds pause);

  PublisherOptions options_;
  Log log_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unique_ptr<Spool> spool_;
  std::uint64_t firstSeq_ = 0;             // sequence number of spool_->Pending().front()
  std::uint64_t nextToSend_ = 0;           // first row not yet handed to this connection
  std::map<int, std::uint64_t> inFlight_;  // message id -> row
  std::set<std::uint64_t> acked_;          // acknowledged rows behind an unacknowledged one
  bool stopping_ = false;
  std::chrono::steady_clock::time_point flushUntil_;
  bool connected_ = false;
  std::optional<std::string> refusal_;

  // Touched only by the publishing thread.
  int connack_ = -1;
  std::string lastError_;
  int statusMid_ = -1;
  bool statusAcked_ = false;

  std::thread thread_;
};

}  // namespace ionlog::broker
