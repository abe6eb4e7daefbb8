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

// Debian's mosquitto set up as the README's lab broker: the configuration and ACL the README
// shows (docs/lab-broker), a password file made with mosquitto_passwd, no anonymous clients,
// on loopback: one plain listener and one TLS listener whose certificate a CA made here with
// openssl signed. Only what cannot be the same in a test differs: the folder and the ports.
class LabBroker {
 public:
  struct User {
    std::string name;
    std::string password;
  };
  explicit LabBroker(const std::vector<User>& users);
  ~LabBroker();
  LabBroker(const LabBroker&) = delete;
  LabBroker& operator=(const LabBroker&) = delete;

  int Port() const { return port_; }
  int TlsPort() const { return tlsPort_; }
  std::filesystem::path CaFile() const { return dir_.Path() / "certs" / "ionlog-ca.crt"; }
  const std::filesystem::path& Folder() const { return dir_.Path(); }
  // "mqtt://USER@127.0.0.1:PORT/path", or mqtts:// on the TLS listener; no USER@ when empty.
  std::string Url(const std::string& user, const std::string& path, bool tls = false) const;

  void Stop();
  void Start();

 private:
  TempDir dir_;
  int port_ = 0;
  int tlsPort_ = 0;
  pid_t pid_ = -1;
};

// A client of the test's own on the lab broker, logged in as a user (or anonymous): subscribes,
// publishes at QoS 1 and records what arrives.
class LabClient {
 public:
  struct Message {
    std::string topic;
    std::string payload;
  };
  // Connects (TLS when tls) and waits up to timeout for the broker's answer to CONNECT.
  LabClient(const LabBroker& broker, const std::string& user, const std::string& password,
            bool tls = false, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  ~LabClient();
  LabClient(const LabClient&) = delete;
  LabClient& operator=(const LabClient&) = delete;

  // The broker's CONNACK code: 0 accepted, 5 not authorised; -1 when none came.
  int Connack() const { return connack_; }
  // Subscribes and waits for the broker's answer; false when it refused the subscription.
  bool Subscribe(const std::string& topic);
  // Publishes and waits until the broker acknowledged it (which it does for a message the ACL
  // drops, too).
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false);
  // Publishes payload count times at QoS 1, a few dozen unacknowledged at a time (so a flood
  // of large messages never piles up here); true when the broker acknowledged every one.
  bool Flood(const std::string& topic, const std::string& payload, int count);
  std::vector<Message> Messages();
  // Waits until a message with this payload arrived.
  bool WaitFor(const std::string& payload, std::chrono::milliseconds timeout);

 private:
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  int connack_ = -1;
  int granted_ = -1;
  std::vector<int> acknowledged_;
};

}  // namespace ionlog::test
