/*
 * Tests the Publisher against a real MQTT broker from the test support, with rows written to
 * tables through StoredRows. LogRecorder gathers the publisher's log texts so a test can block
 * until a state change is reported. WaitUntil polls any condition. Ns and Tables pull fields out
 * of JSON payloads so received rows can be compared as lists. The tests cover row order across a
 * broker restart, the bound on queued messages, where publishing starts without a mark, deletes
 * and series changes while the broker is away, how client errors are classified, and how long Stop
 * takes against peers and name servers that never answer.
 */
#include "broker/publisher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "table/table_commands.h"
#include "tests/support/mqtt_broker.h"
#include "tests/broker/stored_rows.h"
#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::MqttBroker;
using test::MqttSubscriber;

// The publisher's state texts, for waiting on a state change.
class LogRecorder {
 public:
  // The callback captures this, so the recorder must outlive the Publisher. Each test here
  // declares the recorder before its Publisher, so the Publisher is destroyed first.
  Publisher::Log Sink() {
    return [this](const std::string& text) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(text);
      // The notify happens under the lock, so every WaitFor wakes and rescans the whole list with
      // the new line already in it.
      changed_.notify_all();
    };
  }
  // Scans every line recorded so far, not just new ones, so a text logged before the call still
  // counts. Returns false only when the timeout passes with no line containing part.
  bool WaitFor(const std::string& part, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const std::string& line : lines_) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  // Returns a copy taken under the lock, so callers can iterate it while the publisher keeps
  // logging.
  std::vector<std::string> Lines() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Retry delays of 200 to 400 ms keep reconnection after broker.Start well inside the tests' waits.
// withUser is passed on to the broker's Url unchanged.
PublisherOptions OptionsFor(const MqttBroker& broker, bool withUser = false) {
  PublisherOptions options;
  options.url = ParseBrokerUrl(broker.Url("lab/meter1", withUser));
  options.firstRetry = 200ms;
  options.maxRetry = 400ms;
  return options;
}

// done is checked before the deadline, so a condition that is already true returns true at once. A
// false return means the deadline passed while done still returned false. Polling is every 10 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// "n" of each payload.
std::vector<int> Ns(const std::vector<std::string>& payloads) {
  std::vector<int> ns;
  // Takes the text just after "\"n\":" and lets stoi stop at the first non-digit. For example,
  // {"n":12,"x":1} gives 12.
  for (const std::string& p : payloads) ns.push_back(std::stoi(p.substr(p.find("\"n\":") + 4)));
  return ns;
}

std::vector<std::string> Tables(const std::vector<std::string>& payloads) {
  std::vector<std::string> names;
  for (const std::string& p : payloads) {
    // The 9 is the length of "\"table\":\"", so at points at the first character of the name. For
    // example, {"table":"DATA 1.DBF"} gives DATA 1.DBF.
    const auto at = p.find("\"table\":\"") + 9;
    names.push_back(p.substr(at, p.find('"', at) - at));
  }
  return names;
}

// A new table "DATA 1.DBF" whose rows go to the broker.
struct PublishedTable {
  // Members are built in declaration order (dir, rows, publisher), so the folder and rows exist
  // before the body hooks the publisher in and creates the table. They are destroyed in reverse
  // order, so the publisher goes first.
  explicit PublishedTable(const MqttBroker& broker) : publisher(OptionsFor(broker), nullptr) {
    rows.Publish(&publisher);
    rows.New("DATA 1.DBF");
  }
  test::TempDir dir;
  StoredRows rows{dir.Path()};
  Publisher publisher;
};

TEST(Publisher, RowsOfTheTableInOrderThroughABrokerRestart) {
  MqttBroker broker;
  test::TempDir dir;
  LogRecorder log;
  StoredRows rows(dir.Path());
  Publisher publisher(OptionsFor(broker), log.Sink());
  rows.Publish(&publisher);
  rows.New("DATA 1.DBF");
  auto first = std::make_unique<MqttSubscriber>(broker, "lab/#");
  // The subscriber exists before the rows are stored, so it sees rows 1 to 3 in the order they
  // were published.
  for (int i = 1; i <= 3; ++i) rows.Store(i);
  ASSERT_TRUE(first->WaitFor("lab/meter1/result", 3, 5s));
  const auto payloads = first->Payloads("lab/meter1/result");
  EXPECT_EQ(Ns(payloads), (std::vector<int>{1, 2, 3}));
  // The temperature as the table stores it ("21.96 °C").
  EXPECT_NE(payloads[0].find("\"temperature\":21.96,"), std::string::npos) << payloads[0];
  EXPECT_EQ(first->Payloads("lab/meter1/status"), std::vector<std::string>{"online"});
  // A zero pending count means all three rows were acknowledged, so nothing is still due before
  // the broker is stopped.
  ASSERT_TRUE(WaitUntil([&] { return publisher.PendingCount() == 0; }, 3s));

  // Rows stored while the broker is away are due in the table, and go when it is back.
  broker.Stop();
  // Waiting for "retrying" ensures the publisher has noticed the broker is gone. The three rows
  // stored next must then stay pending and not count as sent.
  ASSERT_TRUE(log.WaitFor("retrying", 5s));
  for (int i = 4; i <= 6; ++i) rows.Store(i);
  EXPECT_EQ(publisher.PendingCount(), 3u);
  EXPECT_FALSE(publisher.Connected());
  broker.Start();
  // The new subscriber is attached after the restart, so it can only see rows 4 to 6 drained from
  // the table and the later row 7.
  MqttSubscriber second(broker, "lab/#");
  ASSERT_TRUE(second.WaitFor("lab/meter1/result", 3, 5s));
  rows.Store(7);
  ASSERT_TRUE(second.WaitFor("lab/meter1/result", 4, 5s));
  EXPECT_EQ(Ns(second.Payloads("lab/meter1/result")), (std::vector<int>{4, 5, 6, 7}));

  // Stop runs after every row was acknowledged, so the count must be zero. The mark must also
  // point at row 7, the last one acknowledged.
  publisher.Stop();
  EXPECT_EQ(publisher.PendingCount(), 0u);
  // The mark holds the key of the last row acknowledged.
  const auto mark = PublishMark::Read(dir.Path() / "DATA 1.DBF");
  ASSERT_TRUE(mark && mark->key);
  // Looks up the key index entry for record 7 and checks that the key stored in the mark matches
  // it.
  for (const auto& [key, record] : rows.Table().KeyIndexEntries()) {
    if (record == 7) {
      EXPECT_EQ(key, *mark->key);
    }
  }
  // Stop publishes "offline" as the second status message. The late subscriber below proves the
  // message is retained, since it subscribes after it was sent.
  ASSERT_TRUE(second.WaitFor("lab/meter1/status", 2, 3s));
  EXPECT_EQ(second.Payloads("lab/meter1/status").back(), "offline");
  MqttSubscriber late(broker, "lab/meter1/status");
  ASSERT_TRUE(late.WaitFor("lab/meter1/status", 1, 3s));
  EXPECT_EQ(late.Messages().front().payload, "offline");
  EXPECT_TRUE(late.Messages().front().retained);
}

// Messages that are no rows (alarms) wait in memory while the broker is away and go in order
// when it is back; beyond the bound the oldest go; Stop sends what waits.
TEST(Publisher, MessagesWaitForTheBrokerWithinTheirBound) {
  MqttBroker broker;
  LogRecorder log;
  Publisher publisher(OptionsFor(broker), log.Sink());
  // The publisher must connect before the broker stops, so that the messages below are queued
  // during a retry and not before any connection.
  ASSERT_TRUE(WaitUntil([&] { return publisher.Connected(); }, 5s));
  broker.Stop();
  ASSERT_TRUE(log.WaitFor("retrying", 5s));
  const std::size_t extra = 5;
  // Five more messages than the bound are queued. Only kMaxMessages are kept, so the first five
  // are dropped: the first one received is "m5" and the last is "m" followed by kMaxMessages + 4.
  for (std::size_t i = 0; i < Publisher::kMaxMessages + extra; ++i) {
    publisher.PublishMessage("alarm", "m" + std::to_string(i));
  }
  EXPECT_EQ(publisher.PendingMessages(), Publisher::kMaxMessages);
  EXPECT_TRUE(log.WaitFor("the oldest are dropped", 1s));
  broker.Start();
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.WaitFor("lab/meter1/alarm", Publisher::kMaxMessages, 10s));
  const std::vector<std::string> got = sub.Payloads("lab/meter1/alarm");
  EXPECT_EQ(got.front(), "m" + std::to_string(extra));
  EXPECT_EQ(got.back(), "m" + std::to_string(Publisher::kMaxMessages + extra - 1));
  // Order is checked by the number after "m", because plain string order would put "m10" before
  // "m2".
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(1)) < std::stoi(b.substr(1));
  }));
  ASSERT_TRUE(WaitUntil([&] { return publisher.PendingMessages() == 0; }, 3s));

  // "last" is queued just before Stop. The zero count right after Stop and its arrival at the
  // subscriber show that Stop sends what is queued before returning.
  publisher.PublishMessage("alarm", "last");
  publisher.Stop();
  EXPECT_EQ(publisher.PendingMessages(), 0u);
  ASSERT_TRUE(sub.WaitFor("lab/meter1/alarm", Publisher::kMaxMessages + 1, 3s));
  EXPECT_EQ(sub.Payloads("lab/meter1/alarm").back(), "last");
}

// Where publishing starts in a table the publisher has no mark for.
TEST(Publisher, WhereATableStartsWithoutAMark) {
  MqttBroker broker;
  struct Case {
    const char* name;
    std::function<void(StoredRows&, Publisher&, const fs::path&)> act;
    std::vector<int> received;
  };
  // In each case, three rows already exist in T.DBF before the publisher is created. The case then
  // decides what the publisher is given and which N values must reach the broker.
  const Case cases[] = {
      {"a new table from its first row",
       [](StoredRows& rows, Publisher& p, const fs::path&) {
         rows.Publish(&p);
         rows.New("T.DBF");
         for (int i = 1; i <= 3; ++i) rows.Store(i);
       },
       {1, 2, 3}},
      {"an old table opened: only rows stored from now on",
       [](StoredRows& rows, Publisher& p, const fs::path&) {
         rows.Open("T.DBF");
         rows.Publish(&p);
         rows.Store(4);
       },
       {4}},
      {"an earlier version's spool: from its first row",
       [](StoredRows& rows, Publisher& p, const fs::path& dir) {
         // The spool holds two complete lines and a cut third. Only N 2 and 3 are expected, so the
         // unfinished line is not published, and the spool must be gone afterwards.
         std::ofstream(dir / "T.spool") << "{\"n\":2,\"x\":1}\n{\"n\":3}\n{\"n\":";
         rows.Open("T.DBF");
         rows.Publish(&p);
       },
       {2, 3}},
      {"republished on request from the first row",
       [](StoredRows&, Publisher& p, const fs::path& dir) { p.Republish(dir / "T.DBF", true); },
       {1, 2, 3}},
  };
  // Each case gets a fresh folder, subscriber and publisher but shares the one broker. Rows
  // published by earlier cases do not reach this subscriber, because it subscribes later.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    {
      // Three rows stored with no broker in mind.
      StoredRows rows(dir.Path());
      rows.New("T.DBF");
      for (int i = 1; i <= 3; ++i) rows.Store(i);
    }
    MqttSubscriber sub(broker, "lab/meter1/result");
    StoredRows rows(dir.Path());
    Publisher publisher(OptionsFor(broker), nullptr);
    // Only the "a new table" case removes the existing file, so New starts T.DBF empty and rows 1
    // to 3 are stored again under the publisher.
    if (std::string(c.name).starts_with("a new")) fs::remove(dir.Path() / "T.DBF");
    c.act(rows, publisher, dir.Path());
    // After the queue drains, the extra 200 ms gives any unexpected extra row time to arrive
    // before the list is compared.
    ASSERT_TRUE(WaitUntil([&] { return publisher.PendingCount() == 0; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Ns(sub.Payloads("lab/meter1/result")), c.received);
    EXPECT_FALSE(fs::exists(dir.Path() / "T.spool"));
  }
}

// A delete packs the table and numbers its records anew: the mark follows the rows, a deleted
// row that was never acknowledged is not published, and none after the mark is skipped.
TEST(Publisher, DeletesWhileTheBrokerIsAway) {
  MqttBroker broker;
  PublishedTable published(broker);
  StoredRows& rows = published.rows;
  Publisher& publisher = published.publisher;
  for (int i = 1; i <= 3; ++i) rows.Store(i);
  ASSERT_TRUE(WaitUntil([&] { return publisher.PendingCount() == 0; }, 5s));
  broker.Stop();
  // Rows 4 to 6 are stored with no broker, so they stay pending. The two deletes below then pack
  // the table before any of them is sent.
  for (int i = 4; i <= 6; ++i) rows.Store(i);
  rows.Delete(5);  // never acknowledged: never published
  rows.Delete(3);  // the marked row: the mark goes back to row 2
  // Six records minus the two deleted leave four: rows 1, 2, 4 and 6.
  EXPECT_EQ(rows.Table().RecordCount(), 4u);
  broker.Start();
  MqttSubscriber sub(broker, "lab/meter1/result");
  ASSERT_TRUE(WaitUntil([&] { return publisher.PendingCount() == 0; }, 5s));
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 2, 5s));
  std::this_thread::sleep_for(200ms);
  // Only rows 4 and 6 arrive. Rows 1 and 2 were acknowledged earlier, row 3 is deleted, and row 5
  // is deleted without ever being published.
  EXPECT_EQ(Ns(sub.Payloads("lab/meter1/result")), (std::vector<int>{4, 6}));

  // "Clear": everything deleted; new rows start again at N 1 and are published.
  rows.Table().First();
  // Deleting from the first record to the end empties the table, so the next stored row is
  // numbered 1 again, as the last payload shows.
  rows.Table().DeleteToEnd();
  rows.Store(10);
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 3, 5s));
  EXPECT_EQ(Ns(sub.Payloads("lab/meter1/result")).back(), 1);
}

// A full table goes on in the next of its series while the broker is away: both are drained,
// in order per table, and the pending count covers both.
TEST(Publisher, SeriesContinuedWhileTheBrokerIsAway) {
  MqttBroker broker;
  PublishedTable published(broker);
  StoredRows& rows = published.rows;
  Publisher& publisher = published.publisher;
  const fs::path& folder = published.dir.Path();
  broker.Stop();
  // The first row takes N 99997 by hand; the pipeline numbers on from there.
  rows.Table().Append();
  // This record is posted directly and not through Store, so RowsStored below tells the publisher
  // of that one row in DATA 1.DBF.
  rows.Table().FieldByName("N").SetAsInteger(99997);
  rows.Table().FieldByName("VALUE").SetAsText("1");
  rows.Table().Post();
  publisher.RowsStored(folder / "DATA 1.DBF", 1);
  // The first two Stores take N 99998 and 99999. The next three go to DATA 2.DBF as N 1 to 3, so
  // six rows are pending across both tables.
  for (int i = 1; i <= 5; ++i) rows.Store(i);
  EXPECT_EQ(rows.Table().Path().filename(), "DATA 2.DBF");
  EXPECT_EQ(publisher.PendingCount(), 6u);
  broker.Start();
  MqttSubscriber sub(broker, "lab/meter1/result");
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 6, 10s));
  const auto payloads = sub.Payloads("lab/meter1/result");
  EXPECT_EQ(Ns(payloads), (std::vector<int>{99997, 99998, 99999, 1, 2, 3}));
  EXPECT_EQ(Tables(payloads), (std::vector<std::string>{"DATA 1.DBF", "DATA 1.DBF", "DATA 1.DBF",
                                                        "DATA 2.DBF", "DATA 2.DBF", "DATA 2.DBF"}));
}

TEST(Publisher, NetworkTroubleIsRetriedSetupMistakesAreNot) {
  MqttBroker withLogin(MqttBroker::Kind::kPassword);
  MqttBroker withTls(MqttBroker::Kind::kTls);
  struct Case {
    const char* name;
    PublisherOptions options;
    const char* said;
  };
  PublisherOptions unknown;
  unknown.url = ParseBrokerUrl("mqtt://no-such-host.invalid/lab");
  PublisherOptions closed;
  closed.url = ParseBrokerUrl("mqtt://127.0.0.1:1/lab");
  PublisherOptions wrongPassword = OptionsFor(withLogin, true);
  wrongPassword.password = "wrong";
  // OptionsFor sets no CA file, so the TLS broker's certificate is checked against the system's
  // certificates and refused.
  PublisherOptions otherCa = OptionsFor(withTls);  // the system's certificates
  const Case cases[] = {
      {"unknown host", unknown, "host not found: no-such-host.invalid, retrying"},
      {"nobody listening", closed, "not reachable: 127.0.0.1"},
      {"login refused", wrongPassword, "login refused, retrying"},
      {"TLS refused", otherCa, "TLS failure with 127.0.0.1, retrying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    test::TempDir dir;
    Publisher publisher(c.options, log.Sink());
    EXPECT_TRUE(log.WaitFor(c.said, 5s)) << testing::PrintToString(log.Lines());
    // Said once per change of state, however often it is tried.
    std::this_thread::sleep_for(500ms);
    std::size_t said = 0;
    for (const std::string& line : log.Lines()) said += line.find(c.said) != std::string::npos;
    EXPECT_EQ(said, 1u);
    // Each of these troubles is retried, so none may be reported as a refusal.
    EXPECT_FALSE(publisher.Refusal());
  }
  PublisherOptions missingCa;
  missingCa.url = ParseBrokerUrl("mqtts://127.0.0.1/lab");
  test::TempDir dir;
  missingCa.caFile = (dir.Path() / "none.crt").string();
  // A CA file that does not exist is rejected when the Publisher is built, with invalid_argument,
  // and not retried.
  EXPECT_THROW(Publisher(missingCa, nullptr), std::invalid_argument);
}

TEST(Publisher, ErrorsOfTheClientLibraryRetryOrEnd) {
  struct Case {
    ClientStage stage;
    int rc;
    bool retry;
    const char* text;
  };
  // Only setup errors end with retry false. Every connect, welcome, session and publish error is
  // retried. In the welcome stage, codes 4 and 5 both read as "login refused", 3 as "connection
  // refused" and -1 as "no answer".
  const Case cases[] = {
      {ClientStage::kSetup, MOSQ_ERR_INVAL, false, "cannot be set up"},
      {ClientStage::kSetup, MOSQ_ERR_NOMEM, false, "cannot be set up"},
      {ClientStage::kConnect, MOSQ_ERR_EAI, true, "host not found: h, retrying"},
      {ClientStage::kConnect, MOSQ_ERR_ERRNO, true, "not reachable: h"},
      {ClientStage::kConnect, MOSQ_ERR_TLS, true, "TLS failure with h"},
      {ClientStage::kWelcome, 4, true, "login refused, retrying"},
      {ClientStage::kWelcome, 5, true, "login refused, retrying"},
      {ClientStage::kWelcome, 3, true, "connection refused: "},
      {ClientStage::kWelcome, -1, true, "no answer from h"},
      {ClientStage::kSession, MOSQ_ERR_CONN_LOST, true, "connection lost: "},
      {ClientStage::kSession, MOSQ_ERR_TLS, true, "TLS failure with h"},
      {ClientStage::kPublish, MOSQ_ERR_MALFORMED_UTF8, true, "publish refused: "},
      {ClientStage::kPublish, MOSQ_ERR_NO_CONN, true, "publish refused: "},
      {ClientStage::kPublish, MOSQ_ERR_OVERSIZE_PACKET, true, "publish refused: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // JudgeClientError is called directly with ECONNREFUSED as the errno and "h" as the host, so
    // the host appears in texts such as "not reachable: h".
    const ClientVerdict verdict = JudgeClientError(c.stage, c.rc, ECONNREFUSED, "h");
    EXPECT_EQ(verdict.retry, c.retry);
    EXPECT_NE(verdict.text.find(c.text), std::string::npos) << verdict.text;
  }
}

// A peer that takes the connection and never answers CONNECT does not hold up Stop.
TEST(Publisher, StopIsBoundedWhateverThePeerDoes) {
  // Binding with port zero lets the kernel pick a free port, which getsockname then reads back.
  // The socket never accepts, so the client's TCP connection completes in the backlog but no MQTT
  // reply ever comes.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  PublisherOptions options;
  options.url = ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/lab");
  test::TempDir dir;
  StoredRows rows(dir.Path());
  auto publisher = std::make_unique<Publisher>(options, nullptr);
  rows.Publish(publisher.get());
  rows.New("DATA 1.DBF");
  rows.Store(1);
  std::this_thread::sleep_for(300ms);  // connected at the TCP level, waiting for CONNACK
  const auto start = std::chrono::steady_clock::now();
  publisher->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The row was never acknowledged, so it is still pending after Stop.
  EXPECT_EQ(publisher->PendingCount(), 1u);
  ::close(listener);
}

// A peer on loopback that welcomes the client (CONNACK) and then reads and never answers:
// no PUBACK, no SUBACK.
class SilentBroker {
 public:
  // The listener binds to an ephemeral loopback port. The thread accepts one client, sends a fixed
  // reply once after its first read, then keeps reading and answering nothing until the client
  // closes or the read fails.
  SilentBroker() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      char buffer[4096];
      bool welcomed = false;
      while (true) {
        const ssize_t got = ::read(peer, buffer, sizeof buffer);
        // A return of zero or a negative value means the client closed or the socket failed, which
        // ends the loop.
        if (got <= 0) break;
        if (!welcomed) {
          const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
          welcomed = ::write(peer, connack, sizeof connack) == sizeof connack;
        }
      }
      ::close(peer);
    });
  }
  // Shutting down the listener makes an accept that is still waiting return an error, so join does
  // not hang in the case where no client ever connected.
  ~SilentBroker() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Stop keeps to its bound when the name server never answers (the lookup is left running on
// its own thread) and when the broker welcomes but never acknowledges a row.
TEST(Publisher, StopWithinThreeSecondsWhateverTheNetworkDoes) {
  struct Case {
    const char* name;
    bool silentBroker;
  };
  for (const Case c : {Case{"a name server that never answers", false},
                       Case{"a broker that never acknowledges", true}}) {
    SCOPED_TRACE(c.name);
    SilentBroker silent;
    PublisherOptions options;
    if (c.silentBroker) {
      options.url = ParseBrokerUrl("mqtt://127.0.0.1:" + std::to_string(silent.Port()) + "/lab");
    } else {
      options.url = ParseBrokerUrl("mqtt://broker.lab.example:1883/lab");
      // The resolve hook blocks for an hour, so Stop can only meet its bound by not waiting for
      // the lookup.
      options.resolve = [](const std::string&, std::string&) -> std::optional<std::string> {
        std::this_thread::sleep_for(std::chrono::hours(1));
        return std::nullopt;
      };
    }
    LogRecorder log;
    test::TempDir dir;
    StoredRows rows(dir.Path());
    auto publisher = std::make_unique<Publisher>(options, log.Sink());
    rows.Publish(publisher.get());
    rows.New("DATA 1.DBF");
    for (int i = 1; i <= 3; ++i) rows.Store(i);
    if (c.silentBroker) {
      // Waiting for Connected ensures the rows go out and then wait for acknowledgements that
      // never come, instead of waiting for a connection.
      ASSERT_TRUE(WaitUntil([&] { return publisher->Connected(); }, 5s));
    }
    std::this_thread::sleep_for(500ms);
    const auto start = std::chrono::steady_clock::now();
    publisher->Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("stop with %s: %lld ms\n", c.name,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    EXPECT_LT(took, 3s);
    // None of the three rows was acknowledged in either case, so all stay pending.
    EXPECT_EQ(publisher->PendingCount(), 3u);
  }
}

// Opens without O_CREAT or O_TRUNC and writes once. Returns true only when the whole text was
// written in that single write.
bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// The same with the system's resolver and a real name server that never answers: in a user,
// network and mount namespace of a child process, /etc/resolv.conf names a UDP socket on
// loopback that reads queries and answers none. Skipped where namespaces are not allowed.
TEST(Publisher, StopWithinThreeSecondsOfANameServerThatNeverAnswers) {
  test::TempDir dir;
  const fs::path resolv = dir.Path() / "resolv.conf";
  // Timeout 30 with 3 attempts makes an unanswered lookup take far longer than the 3 s bound on
  // Stop.
  std::ofstream(resolv) << "nameserver 127.0.0.1\noptions timeout:30 attempts:3\n";
  const fs::path result = dir.Path() / "result";
  // The namespace changes happen only in the child, so the parent's network and /etc/resolv.conf
  // are untouched.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Exit status 77 marks "namespaces unavailable", which the parent turns into a skip.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) ::_exit(77);
    // An unprivileged process must deny setgroups before it can write gid_map. Its own uid and gid
    // are then mapped to root inside the namespace so that mount and ioctl are allowed.
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      ::_exit(77);
    }
    // Mounts are made private first so the bind mount of the test resolv.conf stays inside this
    // namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    // Loopback starts down in a new network namespace, so it is brought up before anything binds
    // to 127.0.0.1.
    const int ifd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    lo.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    if (::ioctl(ifd, SIOCSIFFLAGS, &lo) != 0) ::_exit(77);
    // The name server: takes every query, answers none.
    const int dns = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The UDP socket bound to port 53 takes queries into its buffer but never reads or answers
    // them while the lookup runs.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(dns, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(77);

    PublisherOptions options;
    options.url = ParseBrokerUrl("mqtt://broker.lab.example:1883/lab");
    LogRecorder log;
    auto publisher = std::make_unique<Publisher>(options, log.Sink());
    std::this_thread::sleep_for(1s);  // the lookup is under way
    char query[512];
    // A non-blocking receive of one query after a second shows that the lookup really reached the
    // name server.
    const bool asked = ::recv(dns, query, sizeof query, MSG_DONTWAIT) > 0;
    const auto start = std::chrono::steady_clock::now();
    publisher->Stop();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // Results travel through a file because expectations in the child would not reach the parent's
    // test. _exit then ends the child without running destructors.
    std::ofstream(result) << (asked ? "asked " : "not-asked ") << took.count() << "\n";
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 77 from the child means the namespaces could not be set up, so the test is skipped
  // instead of failed.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
    GTEST_SKIP() << "user and network namespaces are not available here";
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(result);
  std::string asked;
  long long ms = -1;
  in >> asked >> ms;
  std::printf("stop with a silent name server: %lld ms\n", ms);
  EXPECT_EQ(asked, "asked");  // the lookup really waited on the name server
  EXPECT_GE(ms, 0);
  // The time measured in the child must be under the same 3 s bound as the other Stop tests.
  EXPECT_LT(ms, 3000);
}

}  // namespace
}  // namespace ionlog::broker
