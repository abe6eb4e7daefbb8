/*
 * Helpers for loopback ports and shell commands, a mosquitto broker with a configuration written
 * for the test, and a subscriber for it. MqttBroker builds mosquitto.conf for one of three kinds
 * (anonymous, one password user, or TLS with a throw-away CA), and Start spawns mosquitto and
 * polls its port. MqttSubscriber subscribes again on each successful connect from the library's
 * network thread and records messages under mutex_, notifying changed_ for the waiting methods.
 */
#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

// The environment is passed to posix_spawnp, whose PATH search finds mosquitto.
extern char** environ;

namespace ionlog::test {
namespace {

namespace fs = std::filesystem;

}  // namespace

// Opens a fresh TCP connection to the port and closes it. Any failure, including a refused
// connection, gives false.
bool LoopbackAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void RunQuietly(const std::string& command) {
  // The command runs through the shell with stdout and stderr discarded, and any non-zero status
  // throws.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command);
  }
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back. The socket
// is closed before returning, so the port is only free at the moment it is read.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}


MqttBroker::MqttBroker(Kind kind, const std::string& extraConfig) : kind_(kind) {
  const fs::path dir = dir_.Path();
  // The broker drops root's rights to its own user unless told to stay; the test's files are
  // readable only by whoever runs the test.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // Persistence is off, so a restart after Stop begins with no saved sessions or retained
  // messages.
  std::string config = "persistence false\nlog_dest stderr\n";
  if (::getuid() == 0) config += "user root\n";
  port_ = FreeLoopbackPort();
  config += "listener " + std::to_string(port_) + " 127.0.0.1\n";
  // The folder is single-quoted for the shell commands below.
  const std::string d = "'" + dir.string() + "'";
  if (kind == Kind::kPassword) {
    // The quotes are needed because kPassword contains a space. The file is created with -c and
    // holds only kUser.
    RunQuietly("mosquitto_passwd -b -c " + d + "/passwd " + kUser + " '" + kPassword + "'");
    config += "allow_anonymous false\npassword_file " + (dir / "passwd").string() + "\n";
  } else {
    config += "allow_anonymous true\n";
  }
  // The TLS kind allows anonymous clients, and the certificate lines below put TLS on the one
  // listener written above.
  if (kind == Kind::kTls) {
    // Elliptic-curve keys: made in milliseconds, where RSA keys would slow every run.
    RunQuietly("cd " + d +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout ca.key -out ca.crt -days 2 -subj /CN=ionlog-test-ca"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
        " -out server.crt -days 2 -extfile san.ext");
    config += "cafile " + (dir / "ca.crt").string() + "\ncertfile " +
              (dir / "server.crt").string() + "\nkeyfile " + (dir / "server.key").string() + "\n";
  }
  // extraConfig is appended exactly as given, after the generated lines, so its lines need their
  // own newlines.
  std::ofstream(dir / "mosquitto.conf") << config << extraConfig;
  Start();
}

MqttBroker::~MqttBroker() {
  Stop();
}

std::string MqttBroker::Url(const std::string& prefix, bool withUser) const {
  return std::string(kind_ == Kind::kTls ? "mqtts://" : "mqtt://") +
         (withUser ? std::string(kUser) + "@" : "") + "127.0.0.1:" + std::to_string(port_) + "/" +
         prefix;
}

void MqttBroker::Start() {
  // A second broker on the same port would fail to listen while the first still answers, and
  // the first would outlive the test.
  if (pid_ > 0) return;
  const std::string conf = (dir_.Path() / "mosquitto.conf").string();
  const std::string log = (dir_.Path() / "mosquitto.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stderr goes to mosquitto.log for appending and stdout is discarded; the log feeds the
  // start-failure message.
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
  // The broker counts as started once its single port accepts. The check runs every 10 ms for up
  // to 10 s.
  while (!LoopbackAccepts(port_)) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // When the child has exited, its log is read whole into the exception text.
      std::ifstream in(log);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      throw std::runtime_error("mosquitto ended at start: " + text);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("mosquitto slow");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MqttBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

MqttSubscriber::MqttSubscriber(const MqttBroker& broker, const std::string& topic,
                               std::chrono::milliseconds timeout) {
  mosquitto_lib_init();
  // A clean session: the broker keeps nothing between connections, hence the resubscription on
  // every connect.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* s = static_cast<MqttSubscriber*>(self);
    const std::lock_guard lock(s->mutex_);
    s->messages_.push_back(
        {m->topic,
         std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
         m->retain});
    s->changed_.notify_all();
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    auto* s = static_cast<MqttSubscriber*>(self);
    const std::lock_guard lock(s->mutex_);
    // Any SUBACK sets this flag, whatever QoS was granted.
    s->subscribed_ = true;
    s->changed_.notify_all();
  });
  topic_ = topic;
  // Again after every reconnection: the broker forgets a clean session.
  mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
    // The subscription runs only on an accepted connection, at QoS 1.
    if (rc == 0)
      mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber*>(self)->topic_.c_str(), 1);
  });
  // The URL is built only to read its scheme, which tells whether the broker uses TLS.
  const std::string url = broker.Url("x");
  if (url.starts_with("mqtts")) {
    mosquitto_tls_set(mosq_, broker.CaFile().c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  // The test's own user for password brokers; anonymous otherwise.
  mosquitto_username_pw_set(mosq_, MqttBroker::kUser, MqttBroker::kPassword);
  mosquitto_connect(mosq_, "127.0.0.1", broker.Port(), 30);
  mosquitto_loop_start(mosq_);
  std::unique_lock lock(mutex_);
  // The result of the wait is not returned; after a timeout, Subscribed() reports false.
  changed_.wait_for(lock, timeout, [this] { return subscribed_; });
}

MqttSubscriber::~MqttSubscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

std::vector<MqttSubscriber::Message> MqttSubscriber::Messages() {
  const std::lock_guard lock(mutex_);
  return messages_;
}

// The filter works on a copy of the messages, so the lock is not held while filtering.
std::vector<std::string> MqttSubscriber::Payloads(const std::string& topic) {
  std::vector<std::string> out;
  for (const Message& m : Messages()) {
    if (m.topic == topic) out.push_back(m.payload);
  }
  return out;
}

bool MqttSubscriber::WaitFor(const std::string& topic, std::size_t count,
                             std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Only messages on exactly this topic string are counted, earlier ones included.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const Message& m : messages_) n += m.topic == topic;
    return n >= count;
  });
}

}  // namespace ionlog::test
