#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_url.h"
#include "broker/publish_mark.h"
#include "broker/series_replies.h"
#include "table/table_commands.h"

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
  std::string decimalSeparator = ".";  // of the number texts the tables hold
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds maxRetry{60000};
  // Looks up a host name: a numeric address, or nullopt with error set. Runs on a thread of its
  // own that Stop does not wait for (a name server that never answers holds no stop); empty:
  // the system's resolver.
  std::function<std::optional<std::string>(const std::string& host, std::string& error)> resolve;
};

// Where a call to the MQTT client library failed, and what the publisher does about it.
enum class ClientStage {
  kSetup,    // building the client (options, TLS files): seen before any connection
  kConnect,  // looking up the host and opening the connection
  kWelcome,  // the broker's answer to CONNECT (rc is its CONNACK code)
  kSession,  // the network loop of a standing connection
  kPublish,  // handing a message to the library
};
struct ClientVerdict {
  bool retry = true;  // false: a setup mistake that trying again cannot mend
  std::string text;   // what the user is told ("host not found: NAME, retrying")
};
// Only a setup mistake ends publishing; whatever the network or the broker says is retried.
ClientVerdict JudgeClientError(ClientStage stage, int rc, int savedErrno, const std::string& host);

// Publishes the rows of tables to PREFIX/result (QoS 1), read from the tables themselves, in
// table order, from its own thread: whoever stores rows never waits for the broker.
//
// Per table a mark file (PublishMark) keeps the key of the last row of the unbroken run the
// broker has acknowledged; every row physically after it is due. So a row in a table reaches
// the broker at least once whatever happens in between (a crash, a power cut, a full disk, the
// broker away for days, a continued series, a restart), and the mark is never ahead of what the
// broker acknowledged. Tables are read without taking their lock.
//
// When the broker cannot be reached or refuses, the publisher tries again after 1 s, 2 s, 4 s
// ... up to a minute, and says what happened once per change of state. PREFIX/status is kept
// "online" (retained) while connected, "offline" as the last will and after Stop.
//
// PREFIX/state (retained) tells of every table of the series, and PREFIX/resend requests are
// answered after the live rows (SeriesReplies), so that a subscriber that lost rows gets them
// again from the tables.
class Publisher {
 public:
  using Log = std::function<void(const std::string&)>;

  // Log receives state texts on the publisher's thread. Throws std::invalid_argument for a
  // setup mistake (a CA file the client library refuses).
  Publisher(PublisherOptions options, Log log);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // The table that rows are now stored in, holding rows rows. Without a mark yet: a new or
  // continued table is due from its first row; an opened one from after its last row (history
  // is not republished unasked), unless a spool of an earlier version says otherwise. The table
  // stored in before stays due until the broker has all of it. Throws std::system_error when
  // the mark file cannot be made.
  void Track(const std::filesystem::path& table, table::TableOrigin origin, std::uint32_t rows);
  // The tables of table's series before its newest that have a mark (or an earlier version's
  // spool): their rows after the mark are due too, before the newest's.
  void TrackSeries(const std::filesystem::path& table);
  // A table published on request: from its first row (fromStart) or from its mark.
  void Republish(const std::filesystem::path& table, bool fromStart);
  // The live table now holds rows whole rows.
  void RowsStored(const std::filesystem::path& table, std::uint32_t rows);
  // The table is about to be packed (its deleted rows marked in the file): the mark moves back
  // to the nearest row that stays, and nothing is read from the table until AfterPack.
  void BeforePack(const std::filesystem::path& table);
  void AfterPack(const std::filesystem::path& table, std::uint32_t rows);

  // A message that is no table row (an alarm) for PREFIX/leaf, QoS 1, not retained. What it
  // promises: it is sent once connected, after the rows due at that moment; one whose
  // acknowledgement a lost connection cut off is sent again on the next connection (so it may
  // arrive twice); Stop flushes it like a row. It is kept in memory only: it is lost when the
  // process ends before the broker acknowledged it, and beyond kMaxMessages waiting the
  // oldest is dropped (said once per outage).
  static constexpr std::size_t kMaxMessages = 1000;
  void PublishMessage(std::string leaf, std::string payload);
  // Messages handed to PublishMessage and not yet acknowledged.
  std::size_t PendingMessages() const;

  bool Connected() const;
  // The last state text said ("connected to broker ...", "host not found: ..., retrying").
  std::string State() const;
  // Rows stored and not yet acknowledged, over every table tracked.
  std::size_t PendingCount() const;
  std::vector<std::pair<std::filesystem::path, std::size_t>> PendingByTable() const;
  // Bytes written to mark files so far.
  std::uint64_t MarkBytesWritten() const;
  // A setup mistake found on the publisher's thread; it then stops trying.
  std::optional<std::string> Refusal() const;

  // Sends what it can within flushLimit, sets the status "offline" and disconnects, whatever
  // the broker does: within flushLimit + about a second. Marks are written. Idempotent.
  void Stop(std::chrono::milliseconds flushLimit = std::chrono::milliseconds(1500));

 private:
  struct Sent {
    std::uint32_t record = 0;
    std::string key;
    std::int64_t n = 0;
    bool acked = false;
  };
  struct Tracked {
    std::filesystem::path path;
    std::unique_ptr<PublishMark> mark;
    std::mutex markWrite;             // one mark write at a time
    PublishMark::Value markValue;     // the mark as acknowledged (may be ahead of the file)
    std::uint64_t markVersion = 0;    // bumped with markValue
    std::uint64_t markWritten = 0;    // markVersion last written
    std::uint32_t markRecord = 0;     // record holding the mark's key; 0: before the first
    bool located = false;             // markRecord is known for this generation
    std::optional<std::uint32_t> liveRows;  // rows of the table being stored in
    std::uint32_t fileRows = 0;       // rows seen in the file at the last look
    std::uint32_t nextRecord = 1;     // next record to hand to the broker
    std::deque<Sent> sent;            // handed over, oldest first, not yet all acknowledged
    std::uint64_t generation = 0;     // bumped when the table's records are renumbered
    bool packing = false;
    std::string name;                 // the table's file name, for the payload
    // The sidecar tells that the broker has had a row of this table (so that a lost mark
    // never passes for a table never published); firstAcked: to be written.
    bool publishedKnown = false;
    std::optional<std::int64_t> firstAcked;
  };
  enum class Session { kLost, kStopped, kRefused };
  // A lookup of the broker's host on a thread of its own; shared with that thread, which may
  // outlive the publisher.
  struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<std::string> address;
    std::string error;
  };
  // The broker's address for connecting: a numeric one, looked up without blocking a stop;
  // nullopt (said) when not found, or when stopping.
  std::optional<std::string> Resolve(bool& stopped);
  struct Message {
    std::string leaf;
    std::string payload;
    int mid = -1;  // handed to this connection under mid; -1: not yet
  };

  Tracked* Find(const std::filesystem::path& table);
  Tracked& Add(const std::filesystem::path& table, const PublishMark::Value& initial);
  // The mark a table starts with when it has none open, and why it starts from its first row
  // when the file does not say (empty: it says, or the table was never published).
  static PublishMark::Value InitialMark(const std::filesystem::path& table, std::string& why);
  PublishMark::Value StartingMark(const std::filesystem::path& table);
  void Run();
  Session Connect(mosquitto* mosq);
  Session Serve(mosquitto* mosq);
  bool SendPending(mosquitto* mosq);
  bool SendMessages(mosquitto* mosq);
  void Acknowledged(int mid);
  void WriteMarks(bool all);
  void Locate(Tracked& t);
  void Say(const std::string& text, bool always = false);
  void Refuse(const std::string& reason);
  std::string Topic(const char* leaf) const;
  bool WaitStoppable(std::chrono::milliseconds pause);
  std::size_t PendingOf(const Tracked& t) const;
  void Answer(mosquitto* mosq, bool newSession, bool liveDue);

  PublisherOptions options_;
  Log log_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Tracked> tables_;  // in publishing order
  struct InFlight {
    Tracked* table;
    std::uint64_t generation;
    std::uint32_t record;
  };
  std::map<int, InFlight> inFlight_;
  std::deque<Message> messages_;  // oldest first
  std::size_t messagesDropped_ = 0;  // since the last connection
  bool stopping_ = false;
  std::chrono::steady_clock::time_point flushUntil_;
  bool connected_ = false;
  mutable std::mutex stateMutex_;
  std::string state_;
  std::optional<std::string> refusal_;
  std::uint64_t markBytesDropped_ = 0;  // written by marks of tables no longer tracked

  // Touched only by the publishing thread.
  int connack_ = -1;
  int statusMid_ = -1;
  bool statusAcked_ = false;
  std::chrono::steady_clock::time_point lastMarkWrite_;
  std::uint64_t droppedSaid_ = 0;  // resend requests dropped, as last said
  std::optional<std::chrono::steady_clock::time_point> droppedSaidAt_;

  // The series' state and resend answers; its own lock, since it reads tables.
  std::mutex repliesMutex_;
  SeriesReplies replies_;

  std::shared_ptr<Lookup> lookup_;  // publishing thread only; one lookup at a time

  std::thread thread_;
};

}  // namespace ionlog::broker
