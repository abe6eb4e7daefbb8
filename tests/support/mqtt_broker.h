#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

struct mosquitto;

namespace ionlog::test {

// A loopback TCP port that nobody listens on now (for the servers the tests start).
int FreeLoopbackPort();
// Whether something listens on the loopback port.
bool LoopbackAccepts(int port);
// Runs a shell command with its output dropped; throws when it fails.
void RunQuietly(const std::string& command);

// Debian's mosquitto on a free loopback port, with a configuration made for the test: open to
// anyone, with one user in a password file, or TLS with a certificate from a throw-away CA.
class MqttBroker {
 public:
  enum class Kind { kPlain, kPassword, kTls };
  static constexpr const char* kUser = "meter";
  static constexpr const char* kPassword = "s3cret pass";

  // extraConfig: more lines for mosquitto.conf.
  explicit MqttBroker(Kind kind = Kind::kPlain, const std::string& extraConfig = "");
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  int Port() const { return port_; }
  // The CA certificate that signed the broker's (TLS only).
  std::filesystem::path CaFile() const { return dir_.Path() / "ca.crt"; }
  const std::filesystem::path& Folder() const { return dir_.Path(); }
  // "mqtt://127.0.0.1:PORT/prefix" (mqtts for TLS), with USER@ when asked.
  std::string Url(const std::string& prefix, bool withUser = false) const;

  // Stops the broker (as a crash would: SIGKILL) and starts it again on the same port; Start
  // leaves a running broker as it is.
  void Stop();
  void Start();

 private:
  test::TempDir dir_;
  Kind kind_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A subscriber on the test's side, with its own network thread; records every message.
class MqttSubscriber {
 public:
  struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
  };

  // Subscribes to topic (wildcards allowed) and waits for the subscription to stand.
  MqttSubscriber(const MqttBroker& broker, const std::string& topic,
                 std::chrono::milliseconds timeout = std::chrono::seconds(3));
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  std::vector<Message> Messages();
  // The payloads received on topic, in order.
  std::vector<std::string> Payloads(const std::string& topic);
  // Waits until at least count messages arrived on topic.
  bool WaitFor(const std::string& topic, std::size_t count, std::chrono::milliseconds timeout);
  bool Subscribed() const { return subscribed_; }

 private:
  mosquitto* mosq_ = nullptr;
  std::string topic_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

}  // namespace ionlog::test
