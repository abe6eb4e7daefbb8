/*
 * Runs the collector with two worker threads and the Run thread around them, all sharing one mutex
 * and one condition variable. The database thread connects first and sets databaseReady_; only
 * then does the network thread open MQTT sessions, whose message callback appends to queue_. The
 * database thread takes batches from queue_, checks and stores them, and gives states and resend
 * replies to the planner. The resend requests the planner makes go into outbox_, and the next turn
 * of a subscribed session publishes them. Stopping sets stopping_ and gives the database thread
 * until drainUntil_ to store what is queued. Run then waits for both done flags or detaches the
 * threads.
 */
#include "collector/collector.h"

#include <mosquitto.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "collector/collect_options.h"

namespace ionlog::collector {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Keepalive given to mosquitto_connect; mosquitto_loop_misc in the session loop sends the pings it
// needs.
constexpr int kKeepAliveSeconds = 60;
// QoS 1 means at least once: a message can arrive twice, and counts_.repeated counts the repeats
// the database skips.
constexpr int kQos = 1;
constexpr std::size_t kBatchRows = 1000;
// After the first message arrives, how long the database thread waits for a whole batch.
constexpr auto kBatchLinger = std::chrono::milliseconds(50);
constexpr auto kCountsEvery = std::chrono::seconds(1);
// A session whose CONNACK has not come after this long is given up and retried.
constexpr auto kConnackLimit = std::chrono::seconds(10);
// After stop, the database thread keeps storing for at most this long. Run waits kStopLimit, 700
// ms longer, for both threads before detaching them.
constexpr auto kDrainLimit = std::chrono::milliseconds(2000);
constexpr auto kStopLimit = std::chrono::milliseconds(2700);

// MOSQ_ERR_ERRNO means the cause is in errno, so strerror gives the text.
std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// Wall-clock seconds since the epoch with fractions, kept as a message's reception time. Timeouts
// use steady_clock instead.
double Now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Collector::Collector(CollectorOptions options, Log log)
    : options_(std::move(options)), log_(std::move(log)), planner_(options_.resend) {
  // A function-local static runs mosquitto_lib_init once per process, on the first Collector, even
  // when threads race.
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

Collector::~Collector() {
  // Detached threads still use this object, so nothing may be touched here.
  if (abandoned_) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (network_.joinable()) network_.join();
  if (database_.joinable()) database_.join();
}

// Copied under the lock so the caller gets one consistent snapshot while both threads keep
// counting.
CollectorCounts Collector::Counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

void Collector::Say(const std::string& text) {
  if (log_) log_(text);
}

// Compared and stored under the mutex. An empty text is recorded but not said, so the next message
// with any text is said again.
void Collector::SayState(std::string& last, const std::string& text) {
  {
    const std::lock_guard lock(mutex_);
    if (last == text) return;
    last = text;
  }
  if (!text.empty()) Say(text);
}

// Only stopping_ wakes it early; true means the whole pause passed.
bool Collector::Sleep(std::chrono::milliseconds pause) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, pause, [this] { return stopping_; });
}

int Collector::Run(const std::function<bool()>& stop) {
  database_ = std::thread(&Collector::DatabaseThread, this);
  network_ = std::thread(&Collector::NetworkThread, this);
  {
    std::unique_lock lock(mutex_);
    // stop() cannot wake changed_, so it is polled every 50 ms. A refusal set by the database
    // thread ends the wait as well.
    while (!refusal_ && !stop()) {
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    }
    stopping_ = true;
    // From here the database thread stores what is queued for at most kDrainLimit.
    drainUntil_ = Clock::now() + kDrainLimit;
  }
  changed_.notify_all();
  const auto deadline = Clock::now() + kStopLimit;
  bool done = false;
  {
    std::unique_lock lock(mutex_);
    // Both threads set their done flag and notify changed_ last, so this wakes as soon as the
    // second one finishes.
    done = changed_.wait_until(lock, deadline, [this] { return networkDone_ && databaseDone_; });
  }
  if (done) {
    network_.join();
    database_.join();
  } else {
    // A connect that the system has not given up yet (a host that drops packets): what was
    // received is stored or left to the loggers' resend, and the process ends without it.
    abandoned_ = true;
    network_.detach();
    database_.detach();
  }
  const CollectorCounts counts = Counts();
  for (const auto& [logger, c] : counts.loggers) {
    Say(Printable(logger) + ": " + std::to_string(c.stored) + " rows stored, " +
        std::to_string(c.rejected) + " rejected, " + std::to_string(c.gapsAsked) +
        " gaps asked for, " + std::to_string(c.refetched) + " rows refetched");
  }
  Say("stopped: " + std::to_string(counts.inserted) + " rows stored, " +
      std::to_string(counts.repeated) + " repeats skipped, " + std::to_string(counts.rejected) +
      " messages rejected");
  const std::lock_guard lock(mutex_);
  // refusal_ is set only in the database thread's DatabaseRefusal handler.
  return refusal_ ? kExitRefused : kExitDone;
}

void Collector::NetworkThread() {
  {
    // Nothing is taken from the broker before there is a database to put it in: until then
    // the broker keeps it.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return databaseReady_ || stopping_; });
  }
  // The pause before a new session doubles, 1 s, 2 s, 4 s and so on, up to maxRetry. A session
  // that had subscribed starts it again from firstRetry.
  std::chrono::milliseconds retry = options_.firstRetry;
  while (true) {
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    // With clean_session false the broker keeps the subscriptions and undelivered QoS 1 messages
    // of this client id between connections. this becomes the callbacks' userdata.
    mosquitto* mosq = mosquitto_new(options_.clientId.c_str(), false, this);
    if (mosq == nullptr) {
      SayState(brokerState_, "cannot set up the MQTT client: " + ErrorText(MOSQ_ERR_ERRNO));
    } else {
      if (Session(mosq)) retry = options_.firstRetry;
      mosquitto_destroy(mosq);
    }
    if (!Sleep(retry)) break;
    retry = std::min(retry * 2, options_.maxRetry);
  }
  {
    const std::lock_guard lock(mutex_);
    networkDone_ = true;
  }
  changed_.notify_all();
}

bool Collector::Session(mosquitto* mosq) {
  const broker::BrokerUrl& url = options_.url;
  const std::string where = "broker " + url.host + ":" + std::to_string(url.port);
  // The connect callback runs inside mosquitto_loop_read on this thread. connack_ is -1 until the
  // broker answers, 0 when it accepts, and the refusal code otherwise.
  connack_ = -1;
  mosquitto_connect_callback_set(
      mosq, [](mosquitto*, void* self, int rc) { static_cast<Collector*>(self)->connack_ = rc; });
  mosquitto_message_callback_set(mosq, [](mosquitto*, void* self, const mosquitto_message* m) {
    static_cast<Collector*>(self)->OnMessage(m);
  });
  if (!url.user.empty()) {
    // An empty password sends the user name alone.
    const char* password = options_.password.empty() ? nullptr : options_.password.c_str();
    mosquitto_username_pw_set(mosq, url.user.c_str(), password);
  }
  if (url.tls) {
    // Without a CA file the system's certificates are trusted; with one, only that file's.
    const int rc = options_.caFile.empty()
                       ? mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                       : mosquitto_tls_set(mosq, options_.caFile.c_str(), nullptr, nullptr,
                                           nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      SayState(brokerState_, where + ": TLS cannot be set up: " + ErrorText(rc) + ", retrying");
      return false;
    }
  }
  // The broker's answer is not awaited here; it arrives through the loop below as connack_.
  int rc = mosquitto_connect(mosq, url.host.c_str(), url.port, kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    const std::string reason = rc == MOSQ_ERR_EAI ? "host not found: " + url.host : ErrorText(rc);
    SayState(brokerState_, where + ": " + reason + ", retrying");
    return false;
  }
  // Subscriptions become P/+/leaf, or +/leaf when there is no prefix.
  const std::string p = url.prefix.empty() ? "" : url.prefix + "/";
  const auto started = Clock::now();
  bool subscribed = false;
  bool paused = false;
  while (true) {
    std::vector<ResendRequest> outbox;
    bool full = false;
    {
      const std::lock_guard lock(mutex_);
      if (stopping_) break;
      full = queue_.size() >= options_.queueRows || queuedBytes_ >= options_.queueBytes;
      // Requests are taken only once subscribed, so during reconnects they wait in outbox_ and are
      // never published on a session that was not accepted.
      if (subscribed) outbox.swap(outbox_);
    }
    // Said once per change rather than on every 100 ms turn.
    if (full != paused) {
      paused = full;
      Say(full ? "queue full (" + std::to_string(options_.queueRows) +
                     " rows wait for the database): reading from the broker paused"
               : "reading from the broker again");
    }
    for (const ResendRequest& r : outbox) {
      const std::string topic = r.logger + "/resend";
      const std::string body = json{{"table", r.table}, {"from", r.from}, {"to", r.to}}.dump();
      rc = mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(body.size()),
                             body.data(), kQos, false);
      if (rc != MOSQ_ERR_SUCCESS) Say("resend request to " + r.logger + " not sent: " + ErrorText(rc));
    }
    pollfd fd{mosquitto_socket(mosq), 0, 0};
    if (fd.fd < 0) {
      rc = MOSQ_ERR_NO_CONN;
    } else {
      // A full queue is not read: the broker holds the rest for this session.
      if (!full) fd.events |= POLLIN;
      if (mosquitto_want_write(mosq)) fd.events |= POLLOUT;
      ::poll(&fd, 1, 100);
      rc = MOSQ_ERR_SUCCESS;
      // A hangup or error goes to loop_read as well, which turns it into an error code.
      if (fd.revents & (POLLIN | POLLHUP | POLLERR)) rc = mosquitto_loop_read(mosq, 1);
      if (rc == MOSQ_ERR_SUCCESS && (fd.revents & POLLOUT)) rc = mosquitto_loop_write(mosq, 1);
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq);
    }
    if (connack_ > 0) {
      SayState(brokerState_, where + " refused the connection: " +
                                 mosquitto_connack_string(connack_) + ", retrying");
      return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      SayState(brokerState_, where + ": connection lost (" + ErrorText(rc) + "), retrying");
      // A session that had subscribed counts as having worked, so the next attempt comes after
      // firstRetry.
      return subscribed;
    }
    if (connack_ == 0 && !subscribed) {
      // Again on every connection: a broker that restarted without persistence forgot them.
      for (const char* leaf : {"result", "alarm", "state", "resent"}) {
        const std::string topic = p + "+/" + leaf;
        rc = mosquitto_subscribe(mosq, nullptr, topic.c_str(), kQos);
        if (rc != MOSQ_ERR_SUCCESS) {
          SayState(brokerState_, where + ": cannot subscribe (" + ErrorText(rc) + "), retrying");
          return false;
        }
      }
      subscribed = true;
      SayState(brokerState_, "connected to " + where);
    }
    // Only while no answer has come; a broker that accepted is watched by the keepalive instead.
    if (connack_ < 0 && Clock::now() - started > kConnackLimit) {
      SayState(brokerState_, where + ": no answer, retrying");
      return false;
    }
  }
  // Reached only on stop; the DISCONNECT is written once. The session is not clean, so it stays at
  // the broker.
  mosquitto_disconnect(mosq);
  mosquitto_loop_write(mosq, 1);
  return true;
}

void Collector::OnMessage(const mosquitto_message* m) {
  const std::string_view topic = m->topic;
  // The topic splits at its last slash: "lab/a/result" gives logger "lab/a" and leaf "result". The
  // logger keeps the prefix P. A topic without a slash, or with another leaf, is dropped.
  const std::size_t slash = topic.rfind('/');
  if (slash == std::string_view::npos) return;
  const std::string_view leaf = topic.substr(slash + 1);
  Item item{};
  if (leaf == "result") {
    item.leaf = Leaf::kResult;
  } else if (leaf == "alarm") {
    item.leaf = Leaf::kAlarm;
  } else if (leaf == "state") {
    item.leaf = Leaf::kState;
  } else if (leaf == "resent") {
    item.leaf = Leaf::kResent;
  } else {
    return;
  }
  item.message.logger = topic.substr(0, slash);
  // libmosquitto owns the message only for the callback, so topic and payload are copied out.
  item.message.payload.assign(static_cast<const char*>(m->payload),
                              static_cast<std::size_t>(m->payloadlen));
  item.message.receivedAt = Now();
  {
    const std::lock_guard lock(mutex_);
    // The same sum is subtracted when the item leaves for a batch, which keeps queuedBytes_ equal
    // to what queue_ holds.
    queuedBytes_ += item.message.payload.size() + item.message.logger.size();
    queue_.push_back(std::move(item));
    ++counts_.received;
  }
  changed_.notify_all();
}

void Collector::DatabaseThread() {
  std::chrono::milliseconds retry = options_.firstRetry;
  std::unique_ptr<Database> db;
  std::vector<Item> batch;
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // After stop the thread leaves when the drain time is up. It leaves earlier once the network
      // thread has ended and neither the queue nor a failed batch holds anything.
      if (stopping_ && (Clock::now() >= drainUntil_ ||
                        (networkDone_ && queue_.empty() && batch.empty()))) {
        break;
      }
      // No new batch is taken without a connection, and a batch that failed is stored before any
      // further rows.
      if (db && batch.empty()) {
        // Wakes at least every 200 ms even when idle, so due resend plans and held-back counts
        // still run.
        changed_.wait_for(lock, std::chrono::milliseconds(200),
                          [this] { return stopping_ || !queue_.empty(); });
        // A backlog arrives faster than one message a batch: waiting a moment for a whole batch
        // costs a live row that much delay and saves a transaction per few rows.
        changed_.wait_for(lock, kBatchLinger, [this] {
          // With queueRows below kBatchRows the network pauses before a whole batch can queue, so
          // the target is capped by queueRows.
          return stopping_ || queue_.size() >= std::min(kBatchRows, options_.queueRows);
        });
        while (!queue_.empty() && batch.size() < kBatchRows) {
          queuedBytes_ -=
              queue_.front().message.payload.size() + queue_.front().message.logger.size();
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
    }
    try {
      if (!db) {
        // A DatabaseRefusal from here (another collector's database or a newer schema) ends
        // everything with exit 8; any other failure is retried.
        db = std::make_unique<Database>(options_.conninfo, options_.clientId);
        SayState(databaseState_, "database connected");
        retry = options_.firstRetry;
        {
          const std::lock_guard lock(mutex_);
          // This releases the network thread, which waits for it before its first session.
          databaseReady_ = true;
        }
        changed_.notify_all();
      }
      if (!batch.empty()) {
        StoreBatch(*db, batch);
        batch.clear();
      }
      const auto now = Clock::now();
      // The planner learns through StoredNs which numbers between after and upTo are stored, and
      // returns the requests that are due now.
      std::vector<ResendRequest> due = planner_.Due(
          now, [&](const std::string& logger, const std::string& table, std::int64_t after,
                   std::int64_t upTo) { return db->StoredNs(logger, table, after, upTo); });
      if (!due.empty()) {
        std::map<std::string, LoggerCounts> asked;
        for (const ResendRequest& r : due) ++asked[r.logger].gapsAsked;
        {
          const std::lock_guard lock(mutex_);
          counts_.resendRequests += due.size();
          // Published by the network thread on its next turn once a session is subscribed.
          outbox_.insert(outbox_.end(), due.begin(), due.end());
        }
        AddCounts(*db, asked, false);
      }
      std::map<std::string, LoggerCounts> none;
      AddCounts(*db, none, false);  // what waits, once its second is up
    } catch (const DatabaseRefusal& e) {
      {
        const std::lock_guard lock(mutex_);
        // Setting refusal_ ends Run's wait, and stopping_ ends the network thread's loop.
        refusal_ = e.what();
        stopping_ = true;
      }
      changed_.notify_all();
      Say(e.what());
      break;
    } catch (const std::exception& e) {
      // The batch stays for the next connection: the unique key makes storing it twice
      // harmless.
      db.reset();
      SayState(databaseState_, std::string("database: ") + e.what() + ", retrying");
      // Stopping cuts the pause short. Within the drain time the connection is tried again at
      // once; after it the thread ends.
      if (!Sleep(retry)) {
        const std::lock_guard lock(mutex_);
        if (Clock::now() >= drainUntil_) break;
      }
      retry = std::min(retry * 2, options_.maxRetry);
    }
  }
  // now=true writes whatever counts are still held back.
  if (db) {
    try {
      std::map<std::string, LoggerCounts> none;
      AddCounts(*db, none, true);
    } catch (const std::exception& e) {
      Say(std::string("database: the counts of the last second are not stored: ") + e.what());
    }
  }
  {
    const std::lock_guard lock(mutex_);
    databaseDone_ = true;
  }
  changed_.notify_all();
}

// Checks each item by its leaf; a failed check sets problem and the item becomes a reject with
// that reason. Results and alarms then go to the database in one call each.
bool Collector::StoreBatch(Database& db, std::vector<Item>& batch) {
  std::vector<CheckedResult> results;
  std::vector<CheckedAlarm> alarms;
  struct Refused {
    const Item* item;
    std::string reason;
  };
  std::vector<Refused> refused;
  // Indexed like batch, so the second pass applies states and replies in arrival order.
  std::vector<std::vector<TableState>> states(batch.size());
  std::vector<std::optional<ResentReply>> replies(batch.size());
  // In the order of Leaf and indexed by it.
  static constexpr const char* kLeaf[] = {"result", "alarm", "state", "resent"};
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Item& item = batch[i];
    std::string problem;
    // An item whose prefix is invalid is rejected whatever its leaf.
    if (!ValidPrefix(item.message.logger)) {
      problem = "the topic's prefix is no valid topic level";
    } else if (item.leaf == Leaf::kResult) {
      if (auto row = CheckResult(item.message.payload, problem)) {
        results.push_back({item.message, std::move(*row)});
      }
    } else if (item.leaf == Leaf::kAlarm) {
      if (auto row = CheckAlarm(item.message.payload, problem)) {
        alarms.push_back({item.message, std::move(*row)});
      }
    } else if (item.leaf == Leaf::kState) {
      if (auto state = CheckState(item.message.payload, problem)) states[i] = std::move(*state);
    } else if (auto reply = CheckResent(item.message.payload, problem)) {
      replies[i] = std::move(*reply);
    }
    if (!problem.empty()) refused.push_back({&item, problem});
  }
  const StoreCount stored = db.StoreResults(results);
  const StoreCount alarmCount = db.StoreAlarms(alarms);
  std::map<std::string, LoggerCounts> delta;
  for (const Refused& r : refused) {
    db.Reject(r.item->message, kLeaf[static_cast<int>(r.item->leaf)], r.reason);
    ++delta[r.item->message.logger].rejected;
  }
  // Rows the database itself refused are counted as rejected for their logger as well.
  for (const StoreCount* count : {&stored, &alarmCount}) {
    for (const std::string& logger : count->refusedBy) ++delta[logger].rejected;
  }
  for (const StoreCount::Row& row : stored.stored) {
    LoggerCounts& c = delta[row.logger];
    ++c.stored;
    // A stored row that the planner had asked to be resent also counts as refetched.
    if (planner_.Asked(row.logger, row.table, row.n)) ++c.refetched;
  }
  {
    const std::lock_guard lock(mutex_);
    counts_.inserted += stored.inserted;
    counts_.repeated += stored.repeated + alarmCount.repeated;
    // Rejected messages are the database's refusals plus the items whose check failed.
    counts_.rejected += stored.rejected + alarmCount.rejected + refused.size();
  }
  AddCounts(db, delta, false);
  // Replies and states only once the rows that came before them are stored.
  const auto now = Clock::now();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const Item& item = batch[i];
    // The same skip as in the first pass, since these items were rejected there.
    if (!ValidPrefix(item.message.logger)) continue;
    if (item.leaf == Leaf::kState && !states[i].empty()) {
      planner_.OnState(item.message.logger, states[i]);
    } else if (item.leaf == Leaf::kResent && replies[i]) {
      const ResentReply& r = *replies[i];
      planner_.OnResent(item.message.logger, r.table, r.from, r.to, r.absent, r.refused, now);
    }
  }
  return true;
}

// Each delta goes into the totals at once and into unsaved_ until it is written; delta comes back
// empty either way.
void Collector::AddCounts(Database& db, std::map<std::string, LoggerCounts>& delta, bool now) {
  {
    // Kept until the database has them: a lost connection adds them to the next batch's.
    const std::lock_guard lock(mutex_);
    for (const auto& [logger, c] : delta) {
      LoggerCounts& total = counts_.loggers[logger];
      total.stored += c.stored;
      total.rejected += c.rejected;
      total.gapsAsked += c.gapsAsked;
      total.refetched += c.refetched;
      LoggerCounts& unsaved = unsaved_[logger];
      unsaved.stored += c.stored;
      unsaved.rejected += c.rejected;
      unsaved.gapsAsked += c.gapsAsked;
      unsaved.refetched += c.refetched;
    }
    delta.clear();
    // At most once a second (and at the end): a statement per batch would cost a transaction.
    const auto at = Clock::now();
    // The database thread calls this with an empty delta on every turn, so held-back counts are
    // written within about a second even when nothing arrives.
    if (!now && at < countsDue_) return;
    countsDue_ = at + kCountsEvery;
    // delta was cleared above, so the swap empties unsaved_ and leaves delta holding everything to
    // write.
    delta.swap(unsaved_);
  }
  try {
    // Written outside the lock, so a slow statement does not hold up the network thread.
    db.AddCounts(delta);
  } catch (...) {
    // The counts go back into unsaved_ for the next try, and the rethrow sends the database thread
    // to its reconnect.
    const std::lock_guard lock(mutex_);
    for (const auto& [logger, c] : delta) {
      LoggerCounts& unsaved = unsaved_[logger];
      unsaved.stored += c.stored;
      unsaved.rejected += c.rejected;
      unsaved.gapsAsked += c.gapsAsked;
      unsaved.refetched += c.refetched;
    }
    throw;
  }
}

}  // namespace ionlog::collector
