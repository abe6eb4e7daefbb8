/*
 * Runs a mosquitto broker set up from the README's lab-broker files in a temporary folder, and
 * provides a libmosquitto client for it. The constructor writes a password file, copies the ACL,
 * makes a CA and a broker certificate with openssl, and rewrites the configuration's
 * /etc/mosquitto/ paths and listener lines to the folder and two free loopback ports. Start then
 * spawns mosquitto and polls both ports. LabClient's callbacks run on the library's network
 * thread; they record results under mutex_ and notify changed_, which the blocking methods wait on
 * with timeouts.
 */
#include "tests/support/lab_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/file_text.h"
#include "tests/support/mqtt_broker.h"

// The process environment is handed to posix_spawnp, so the broker inherits it, including the PATH
// used to find mosquitto.
extern char** environ;

namespace ionlog::test {
namespace {

namespace fs = std::filesystem;

// Single-quotes text for the shell and turns each ' into '\'' : it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Replaces the one line that starts with from; throws when the file has no such line, so that
// a change to the README's files cannot leave the test on a set-up of its own.
void ReplaceLine(std::string& text, const std::string& from, const std::string& to) {
  std::istringstream in(text);
  std::string out;
  int found = 0;
  for (std::string line; std::getline(in, line);) {
    // This is a prefix match, so from only has to begin the line.
    if (line.starts_with(from)) {
      line = to;
      ++found;
    }
    // Every line is written back with a newline, including a last line that had none.
    out += line + "\n";
  }
  // The count must be exactly one: both a missing line and a repeated one throw.
  if (found != 1) throw std::runtime_error("docs/lab-broker/ionlog.conf: no one line " + from);
  text = out;
}

}  // namespace

LabBroker::LabBroker(const std::vector<User>& users) {
  const fs::path dir = dir_.Path();
  // mosquitto drops root's rights to its own user unless told to stay; the test's files are
  // readable only by whoever runs the test.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::create_directories(dir / "certs");
  const std::string d = Quoted(dir.string());
  bool first = true;
  // The first user creates the password file with -c and later users are added to it; with no
  // users, no password file is written.
  for (const User& user : users) {
    RunQuietly("mosquitto_passwd -b " + std::string(first ? "-c " : "") + d + "/ionlog.passwd " +
        Quoted(user.name) + " " + Quoted(user.password));
    first = false;
  }
  // The ACL is copied unchanged from the README's folder.
  fs::copy_file(fs::path(IONLOG_LAB_BROKER_DIR) / "ionlog.acl", dir / "ionlog.acl");
  // Elliptic-curve keys: made in milliseconds, where RSA keys would slow every run.
  RunQuietly("cd " + d + "/certs" +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ionlog-ca.key -out ionlog-ca.crt -days 2 -subj /CN=ionlog-test-ca"
      " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ionlog-broker.key -out ionlog-broker.csr -subj /CN=127.0.0.1"
      " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
      " && openssl x509 -req -in ionlog-broker.csr -CA ionlog-ca.crt -CAkey ionlog-ca.key"
      " -CAcreateserial -out ionlog-broker.crt -days 2 -extfile san.ext");

  std::string config = FileText(fs::path(IONLOG_LAB_BROKER_DIR) / "ionlog.conf");
  std::string::size_type at = 0;
  // Every /etc/mosquitto/ (15 characters) becomes the folder plus "/", so /etc/mosquitto/certs/x
  // turns into <folder>/certs/x. The position skips past the inserted path so it is not scanned
  // again.
  while ((at = config.find("/etc/mosquitto/", at)) != std::string::npos) {
    config.replace(at, 15, dir.string() + "/");
    at += dir.string().size() + 1;
  }
  port_ = FreeLoopbackPort();
  // FreeLoopbackPort closes its probe socket, so a second call can return the same port; this loop
  // repeats until the two ports differ.
  do {
    tlsPort_ = FreeLoopbackPort();
  } while (tlsPort_ == port_);
  ReplaceLine(config, "listener 8883", "listener " + std::to_string(tlsPort_) + " 127.0.0.1");
  ReplaceLine(config, "listener 1883", "listener " + std::to_string(port_) + " 127.0.0.1");
  // These lines come before the README configuration. Logging goes to stderr, which Start sends to
  // mosquitto.log, and persistence goes to the folder.
  std::string local = "log_dest stderr\npersistence_location " + dir.string() + "/\n";
  // Under root, the broker is told to stay root so it can read the owner-only files.
  if (::getuid() == 0) local += "user root\n";
  std::ofstream(dir / "mosquitto.conf") << local << config;
  Start();
}

LabBroker::~LabBroker() {
  Stop();
}

std::string LabBroker::Url(const std::string& user, const std::string& path, bool tls) const {
  return std::string(tls ? "mqtts://" : "mqtt://") + (user.empty() ? "" : user + "@") +
         "127.0.0.1:" + std::to_string(tls ? tlsPort_ : port_) + "/" + path;
}

void LabBroker::Start() {
  // A broker that is already running is left alone, so Start after Start starts nothing.
  if (pid_ > 0) return;
  const std::string conf = (dir_.Path() / "mosquitto.conf").string();
  const std::string log = (dir_.Path() / "mosquitto.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The log is opened for appending, so a restart keeps the earlier output that a start failure
  // reports.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"mosquitto", "-c", conf};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawnp(&pid_, "mosquitto", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start mosquitto");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both listeners must accept before Start returns. The check is repeated every 10 ms for up to
  // 10 s.
  while (!LoopbackAccepts(port_) || !LoopbackAccepts(tlsPort_)) {
    int status = 0;
    // If the child has already exited, it is reaped and its log is put in the exception.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mosquitto ended at start: " + FileText(log));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // The broker is killed before the throw, so no stray process keeps the ports.
      Stop();
      throw std::runtime_error("mosquitto slow");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void LabBroker::Stop() {
  // Stop kills with SIGKILL, as a crash would, and reaps the child; pid_ = -1 makes a repeated
  // Stop do nothing and lets Start spawn again.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

LabClient::LabClient(const LabBroker& broker, const std::string& user,
                     const std::string& password, bool tls, std::chrono::milliseconds timeout) {
  mosquitto_lib_init();
  // A null id with a clean session; this is passed as the user data that each callback casts back.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* self, int rc) {
    auto* c = static_cast<LabClient*>(self);
    const std::lock_guard lock(c->mutex_);
    // The constructor waits until connack_ is no longer -1, and Connack reports it.
    c->connack_ = rc;
    c->changed_.notify_all();
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* c = static_cast<LabClient*>(self);
    const std::lock_guard lock(c->mutex_);
    c->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload),
                               static_cast<std::size_t>(m->payloadlen))});
    c->changed_.notify_all();
  });
  mosquitto_subscribe_callback_set(
      mosq_, [](mosquitto*, void* self, int, int count, const int* granted) {
        auto* c = static_cast<LabClient*>(self);
        const std::lock_guard lock(c->mutex_);
        // The first granted QoS is stored, or 0x80 when the answer lists none; Subscribe treats
        // anything above 2 as a refusal.
        c->granted_ = count > 0 ? granted[0] : 0x80;
        c->changed_.notify_all();
      });
  mosquitto_publish_callback_set(mosq_, [](mosquitto*, void* self, int mid) {
    auto* c = static_cast<LabClient*>(self);
    const std::lock_guard lock(c->mutex_);
    // The message ids acknowledged by the broker accumulate here. Publish looks up its own id, and
    // Flood counts how many arrived.
    c->acknowledged_.push_back(mid);
    c->changed_.notify_all();
  });
  // With an empty user, no credentials are sent and the client connects anonymously.
  if (!user.empty()) mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
  if (tls) mosquitto_tls_set(mosq_, broker.CaFile().c_str(), nullptr, nullptr, nullptr, nullptr);
  // No reconnection: a refused login is what some tests look for.
  mosquitto_reconnect_delay_set(mosq_, 3600, 3600, false);
  // The keepalive is 30 s. After the loop thread starts, the constructor waits for the CONNACK; on
  // timeout, connack_ stays -1.
  mosquitto_connect(mosq_, "127.0.0.1", tls ? broker.TlsPort() : broker.Port(), 30);
  mosquitto_loop_start(mosq_);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return connack_ >= 0; });
}

LabClient::~LabClient() {
  // The client disconnects, then the loop thread is stopped and joined, then the handle is freed,
  // so no callback runs on a destroyed object.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

bool LabClient::Subscribe(const std::string& topic) {
  {
    const std::lock_guard lock(mutex_);
    // The reset keeps an earlier SUBACK from being taken as the answer to this subscription.
    granted_ = -1;
  }
  if (mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(5), [this] { return granted_ >= 0; });
  // Granted QoS 0 to 2 means success; 0x80 or no answer within 5 s (still -1) gives false.
  return granted_ >= 0 && granted_ <= 2;
}

bool LabClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, retain) != MOSQ_ERR_SUCCESS) {
    return false;
  }
  std::unique_lock lock(mutex_);
  // The acknowledged ids are kept rather than cleared, so an acknowledgement that came before the
  // lock was taken is still found.
  return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
    return std::find(acknowledged_.begin(), acknowledged_.end(), mid) != acknowledged_.end();
  });
}

bool LabClient::Flood(const std::string& topic, const std::string& payload, int count) {
  constexpr int kBatch = 50;
  // The messages are sent in batches of 50, so a count of 120 is sent as 50, 50 and 20. Each batch
  // must be fully acknowledged within 30 s before the next one starts.
  for (int sent = 0; sent < count;) {
    std::size_t base = 0;
    {
      const std::lock_guard lock(mutex_);
      // The acknowledgement count is taken before the batch is sent, so the wait below counts only
      // this batch's acknowledgements, by number and not by id.
      base = acknowledged_.size();
    }
    const int batch = std::min(kBatch, count - sent);
    for (int i = 0; i < batch; ++i) {
      if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                            payload.data(), 1, false) != MOSQ_ERR_SUCCESS) {
        return false;
      }
    }
    sent += batch;
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] {
          return acknowledged_.size() >= base + static_cast<std::size_t>(batch);
        })) {
      return false;
    }
  }
  return true;
}

std::vector<LabClient::Message> LabClient::Messages() {
  const std::lock_guard lock(mutex_);
  return messages_;
}

// Any topic matches. Messages that arrived before the call count too, so an earlier match returns
// true at once.
bool LabClient::WaitFor(const std::string& payload, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(messages_.begin(), messages_.end(),
                       [&](const Message& m) { return m.payload == payload; });
  });
}

}  // namespace ionlog::test
