#include "broker/publisher.h"

#include <mosquitto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace ionlog::broker {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLoopMs = 50;
constexpr int kQos = 1;
// Rows handed to one connection before their acknowledgements come back.
constexpr std::size_t kWindow = 200;
constexpr auto kConnackLimit = std::chrono::seconds(10);
constexpr auto kOfflineLimit = std::chrono::seconds(1);

void InitLibrary() {
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string DefaultClientId() {
  char host[64] = {};
  ::gethostname(host, sizeof host - 1);
  return "ionlog-" + std::string(host) + "-" + std::to_string(::getpid());
}

std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

bool PublishingAvailable() {
  return true;
}

Publisher::Publisher(PublisherOptions options, Log log)
    : options_(std::move(options)), log_(std::move(log)) {
  InitLibrary();
  if (!options_.caFile.empty() && !std::filesystem::is_regular_file(options_.caFile)) {
    throw std::invalid_argument("the CA file " + options_.caFile + " cannot be read");
  }
  if (options_.clientId.empty()) options_.clientId = DefaultClientId();
  thread_ = std::thread(&Publisher::Run, this);
}

Publisher::~Publisher() {
  Stop(std::chrono::milliseconds(0));
}

void Publisher::UseSpool(const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  if (spool_ && spool_->Path() == path) return;
  auto spool = std::make_unique<Spool>(path);
  // Numbers go on from the old spool's, and acknowledgements still due for its rows are
  // forgotten: they must not drop the new spool's rows. Its own rows stay in its file.
  const std::uint64_t next = firstSeq_ + (spool_ ? spool_->Pending().size() : 0);
  spool_ = std::move(spool);
  firstSeq_ = next;
  nextToSend_ = next;
  inFlight_.clear();
  acked_.clear();
  wake_.notify_all();
}

void Publisher::Publish(const std::string& payload) {
  const std::lock_guard lock(mutex_);
  if (!spool_) throw std::logic_error("Publisher::Publish before UseSpool");
  spool_->Append(payload);
  wake_.notify_all();
}

std::optional<std::string> Publisher::Refusal() const {
  const std::lock_guard lock(mutex_);
  return refusal_;
}

bool Publisher::Connected() const {
  const std::lock_guard lock(mutex_);
  return connected_;
}

std::size_t Publisher::PendingCount() const {
  const std::lock_guard lock(mutex_);
  return spool_ ? spool_->Pending().size() : 0;
}

void Publisher::Stop(std::chrono::milliseconds flushLimit) {
  {
    const std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      flushUntil_ = std::chrono::steady_clock::now() + flushLimit;
    }
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Publisher::Say(const std::string& text) {
  if (log_) log_(text);
}

std::string Publisher::Topic(const char* leaf) const {
  return options_.url.prefix + "/" + leaf;
}

void Publisher::Refuse(const std::string& reason) {
  {
    const std::lock_guard lock(mutex_);
    refusal_ = reason;
  }
  Say(reason);
}

bool Publisher::WaitStoppable(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, pause, [this] { return stopping_; });
}

void Publisher::Run() {
  std::chrono::milliseconds retry = options_.firstRetry;
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    mosquitto* mosq = mosquitto_new(options_.clientId.c_str(), true, this);
    if (mosq == nullptr) {
      Refuse("cannot set up the MQTT client: " + ErrorText(MOSQ_ERR_ERRNO));
      return;
    }
    Session result = Connect(mosq);
    if (result == Session::kLost) {
      // A session that got as far as the broker's welcome starts the pauses again.
      if (connack_ == 0) retry = options_.firstRetry;
      if (connack_ == 0) result = Serve(mosq);
    }
    {
      const std::lock_guard lock(mutex_);
      connected_ = false;
    }
    mosquitto_destroy(mosq);
    if (result != Session::kLost) return;
    const long seconds = static_cast<long>((retry.count() + 999) / 1000);
    Say("broker " + options_.url.host + ":" + std::to_string(options_.url.port) +
        " not reachable (" + lastError_ + "); next attempt in " + std::to_string(seconds) + " s");
    if (WaitStoppable(retry)) return;
    retry = std::min(retry * 2, options_.maxRetry);
  }
}

Publisher::Session Publisher::Connect(mosquitto* mosq) {
  connack_ = -1;
  mosquitto_connect_callback_set(
      mosq, [](mosquitto*, void* self, int rc) { static_cast<Publisher*>(self)->connack_ = rc; });
  mosquitto_publish_callback_set(mosq, [](mosquitto*, void* self, int mid) {
    static_cast<Publisher*>(self)->Acknowledged(mid);
  });
  const BrokerUrl& url = options_.url;
  if (!url.user.empty()) {
    const char* password = options_.password.empty() ? nullptr : options_.password.c_str();
    mosquitto_username_pw_set(mosq, url.user.c_str(), password);
  }
  if (url.tls) {
    int rc = MOSQ_ERR_SUCCESS;
    if (options_.caFile.empty()) {
      rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    } else {
      rc = mosquitto_tls_set(mosq, options_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      Refuse("TLS cannot be set up: " + ErrorText(rc));
      return Session::kRefused;
    }
  }
  const std::string status = Topic("status");
  mosquitto_will_set(mosq, status.c_str(), 7, "offline", kQos, true);

  int rc = mosquitto_connect(mosq, url.host.c_str(), url.port, kKeepAliveSeconds);
  if (rc == MOSQ_ERR_EAI) {
    Refuse("the broker's host " + url.host + " is unknown");
    return Session::kRefused;
  }
  if (rc == MOSQ_ERR_TLS) {
    Refuse("TLS with the broker failed (is the CA file right?)");
    return Session::kRefused;
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    lastError_ = ErrorText(rc);
    return Session::kLost;
  }
  const auto deadline = std::chrono::steady_clock::now() + kConnackLimit;
  while (connack_ < 0 && std::chrono::steady_clock::now() < deadline) {
    rc = mosquitto_loop(mosq, kLoopMs, 1);
    if (rc == MOSQ_ERR_TLS) {
      Refuse("TLS with the broker failed (is the CA file right?)");
      return Session::kRefused;
    }
    // A refusal arrives with the closing of the connection: the broker's answer decides.
    if (connack_ > 0) break;
    if (rc != MOSQ_ERR_SUCCESS) {
      lastError_ = ErrorText(rc);
      return Session::kLost;
    }
    const std::lock_guard lock(mutex_);
    if (stopping_ && std::chrono::steady_clock::now() >= flushUntil_) return Session::kStopped;
  }
  if (connack_ < 0) {
    lastError_ = "no answer";
    return Session::kLost;
  }
  if (connack_ != 0) {
    Refuse("the broker refused the connection: " + std::string(mosquitto_connack_string(connack_)));
    return Session::kRefused;
  }
  return Session::kLost;  // welcomed: the caller serves the session
}

Publisher::Session Publisher::Serve(mosquitto* mosq) {
  const std::string status = Topic("status");
  mosquitto_publish(mosq, nullptr, status.c_str(), 6, "online", kQos, true);
  {
    const std::lock_guard lock(mutex_);
    connected_ = true;
    // Everything not acknowledged goes again, in order, on the new connection.
    nextToSend_ = firstSeq_;
    inFlight_.clear();
    acked_.clear();
  }
  Say("connected to broker " + options_.url.host + ":" + std::to_string(options_.url.port));
  while (true) {
    SendPending(mosq);
    const int rc = mosquitto_loop(mosq, kLoopMs, 1);
    if (rc != MOSQ_ERR_SUCCESS) {
      lastError_ = ErrorText(rc);
      Say("connection to the broker lost: " + lastError_);
      return Session::kLost;
    }
    bool finish = false;
    {
      const std::lock_guard lock(mutex_);
      const bool drained = !spool_ || spool_->Pending().empty();
      finish = stopping_ && (drained || std::chrono::steady_clock::now() >= flushUntil_);
    }
    if (finish) break;
  }
  statusAcked_ = false;
  statusMid_ = -1;
  mosquitto_publish(mosq, &statusMid_, status.c_str(), 7, "offline", kQos, true);
  const auto deadline = std::chrono::steady_clock::now() + kOfflineLimit;
  while (!statusAcked_ && std::chrono::steady_clock::now() < deadline) {
    if (mosquitto_loop(mosq, kLoopMs, 1) != MOSQ_ERR_SUCCESS) break;
  }
  mosquitto_disconnect(mosq);
  mosquitto_loop(mosq, kLoopMs, 1);
  return Session::kStopped;
}

void Publisher::SendPending(mosquitto* mosq) {
  std::vector<std::pair<std::uint64_t, std::string>> batch;
  {
    const std::lock_guard lock(mutex_);
    if (!spool_) return;
    const auto& pending = spool_->Pending();
    while (inFlight_.size() + batch.size() < kWindow && nextToSend_ < firstSeq_ + pending.size()) {
      batch.emplace_back(nextToSend_, pending[nextToSend_ - firstSeq_]);
      ++nextToSend_;
    }
  }
  if (batch.empty()) return;
  const std::string topic = Topic("result");
  for (const auto& [seq, payload] : batch) {
    int mid = 0;
    mosquitto_publish(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                      kQos, false);
    const std::lock_guard lock(mutex_);
    inFlight_[mid] = seq;
  }
}

void Publisher::Acknowledged(int mid) {
  if (mid == statusMid_) statusAcked_ = true;
  const std::lock_guard lock(mutex_);
  const auto it = inFlight_.find(mid);
  if (it == inFlight_.end()) return;
  acked_.insert(it->second);
  inFlight_.erase(it);
  std::size_t front = 0;
  while (!acked_.empty() && *acked_.begin() == firstSeq_ + front) {
    acked_.erase(acked_.begin());
    ++front;
  }
  if (front == 0) return;
  firstSeq_ += front;
  try {
    spool_->DropFront(front);
  } catch (const std::exception& e) {
    // The rows stay in the file and may be sent again after a restart; nothing is lost.
    if (log_) log_(e.what());
  }
}

}  // namespace ionlog::broker
