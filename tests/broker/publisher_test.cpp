#include "broker/publisher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

using namespace std::chrono_literals;
using test::MqttBroker;
using test::MqttSubscriber;

// The publisher's progress texts, for waiting on a state change.
class LogRecorder {
 public:
  Publisher::Log Sink() {
    return [this](const std::string& text) {
      const std::lock_guard lock(mutex_);
      lines_.push_back(text);
      changed_.notify_all();
    };
  }
  bool WaitFor(const std::string& part, std::size_t after, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = after; i < lines_.size(); ++i) {
        if (lines_[i].find(part) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::size_t Count() {
    const std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

PublisherOptions OptionsFor(const MqttBroker& broker, bool withUser = false) {
  PublisherOptions options;
  options.url = ParseBrokerUrl(broker.Url("lab/meter1", withUser));
  return options;
}

std::string Row(int n) {
  return "{\"n\":" + std::to_string(n) + "}";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Publisher, RowsInOrderThroughABrokerRestartAndStatusToTheEnd) {
  MqttBroker broker;
  test::TempDir dir;
  LogRecorder log;
  auto first = std::make_unique<MqttSubscriber>(broker, "lab/#");
  ASSERT_TRUE(first->Subscribed());
  Publisher publisher(OptionsFor(broker), log.Sink());
  publisher.UseSpool(dir.Path() / "t.spool");
  for (int n = 1; n <= 3; ++n) publisher.Publish(Row(n));
  ASSERT_TRUE(first->WaitFor("lab/meter1/result", 3, 5s));
  EXPECT_EQ(first->Payloads("lab/meter1/result"),
            (std::vector<std::string>{Row(1), Row(2), Row(3)}));
  EXPECT_EQ(first->Payloads("lab/meter1/status"), std::vector<std::string>{"online"});
  ASSERT_TRUE(WaitUntil([&] { return publisher.PendingCount() == 0; }, 3s));

  // Rows stored while the broker is away wait in the spool, and go first when it is back.
  const std::size_t before = log.Count();
  broker.Stop();
  ASSERT_TRUE(log.WaitFor("next attempt in 1 s", before, 5s));
  for (int n = 4; n <= 6; ++n) publisher.Publish(Row(n));
  EXPECT_EQ(publisher.PendingCount(), 3u);
  EXPECT_FALSE(publisher.Connected());
  broker.Start();
  MqttSubscriber second(broker, "lab/#");
  ASSERT_TRUE(second.Subscribed());
  ASSERT_TRUE(second.WaitFor("lab/meter1/result", 3, 5s));
  for (int n = 7; n <= 8; ++n) publisher.Publish(Row(n));
  ASSERT_TRUE(second.WaitFor("lab/meter1/result", 5, 5s));
  EXPECT_EQ(second.Payloads("lab/meter1/result"),
            (std::vector<std::string>{Row(4), Row(5), Row(6), Row(7), Row(8)}));
  EXPECT_FALSE(publisher.Refusal());

  publisher.Stop();
  EXPECT_EQ(publisher.PendingCount(), 0u);
  ASSERT_TRUE(second.WaitFor("lab/meter1/status", 2, 3s));
  EXPECT_EQ(second.Payloads("lab/meter1/status").back(), "offline");
  // Retained: a subscriber that comes later learns the state at once.
  MqttSubscriber late(broker, "lab/meter1/status");
  ASSERT_TRUE(late.WaitFor("lab/meter1/status", 1, 3s));
  EXPECT_EQ(late.Messages().front().payload, "offline");
  EXPECT_TRUE(late.Messages().front().retained);
}

TEST(Publisher, SpoolLeftByAnEarlierRunGoesFirst) {
  MqttBroker broker;
  test::TempDir dir;
  {
    // No broker at this port: everything stays spooled.
    PublisherOptions options = OptionsFor(broker);
    options.url.port = 1;
    Publisher away(options, nullptr);
    away.UseSpool(dir.Path() / "t.spool");
    away.Publish(Row(1));
    away.Publish(Row(2));
    away.Stop(0ms);
    EXPECT_FALSE(away.Refusal());
    EXPECT_EQ(away.PendingCount(), 2u);
  }
  MqttSubscriber sub(broker, "lab/meter1/result");
  Publisher publisher(OptionsFor(broker), nullptr);
  publisher.UseSpool(dir.Path() / "t.spool");
  publisher.Publish(Row(3));
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 3, 5s));
  EXPECT_EQ(sub.Payloads("lab/meter1/result"), (std::vector<std::string>{Row(1), Row(2), Row(3)}));
}

TEST(Publisher, LoginWithPasswordAndRefusal) {
  MqttBroker broker(MqttBroker::Kind::kPassword);
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  struct Case {
    bool withUser;
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {true, MqttBroker::kPassword, true},
      {true, "wrong", false},
      {false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    test::TempDir dir;
    PublisherOptions options = OptionsFor(broker, c.withUser);
    options.password = c.password;
    Publisher publisher(options, nullptr);
    publisher.UseSpool(dir.Path() / "t.spool");
    publisher.Publish(Row(1));
    ASSERT_TRUE(
        WaitUntil([&] { return publisher.Refusal() || publisher.PendingCount() == 0; }, 5s));
    if (c.accepted) {
      EXPECT_FALSE(publisher.Refusal());
    } else {
      ASSERT_TRUE(publisher.Refusal());
      EXPECT_NE(publisher.Refusal()->find("refused"), std::string::npos) << *publisher.Refusal();
      EXPECT_EQ(publisher.PendingCount(), 1u);
    }
  }
  EXPECT_EQ(sub.Payloads("lab/meter1/result"), std::vector<std::string>{Row(1)});
}

TEST(Publisher, TlsWithTheRightCaAndRefusalWithAnother) {
  MqttBroker broker(MqttBroker::Kind::kTls);
  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  for (const bool rightCa : {true, false}) {
    SCOPED_TRACE(rightCa);
    test::TempDir dir;
    PublisherOptions options = OptionsFor(broker);
    // The system's certificates do not include the test's throw-away CA.
    if (rightCa) options.caFile = broker.CaFile().string();
    Publisher publisher(options, nullptr);
    publisher.UseSpool(dir.Path() / "t.spool");
    publisher.Publish(Row(1));
    ASSERT_TRUE(
        WaitUntil([&] { return publisher.Refusal() || publisher.PendingCount() == 0; }, 5s));
    EXPECT_EQ(publisher.Refusal().has_value(), !rightCa);
    if (!rightCa) {
      EXPECT_NE(publisher.Refusal()->find("TLS"), std::string::npos);
    }
  }
  EXPECT_EQ(sub.Payloads("lab/meter1/result"), std::vector<std::string>{Row(1)});
}

TEST(Publisher, UnknownHostIsRefusedUnreachableIsRetried) {
  test::TempDir dir;
  PublisherOptions unknown;
  unknown.url = ParseBrokerUrl("mqtt://no-such-host.invalid/lab");
  Publisher refused(unknown, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return refused.Refusal().has_value(); }, 5s));
  EXPECT_NE(refused.Refusal()->find("no-such-host.invalid"), std::string::npos);

  PublisherOptions closed;
  closed.url = ParseBrokerUrl("mqtt://127.0.0.1:1/lab");
  LogRecorder log;
  Publisher retrying(closed, log.Sink());
  EXPECT_TRUE(log.WaitFor("next attempt in 1 s", 0, 3s));
  EXPECT_FALSE(retrying.Refusal());

  PublisherOptions missingCa;
  missingCa.url = ParseBrokerUrl("mqtts://127.0.0.1/lab");
  missingCa.caFile = (dir.Path() / "none.crt").string();
  EXPECT_THROW(Publisher(missingCa, nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace ionlog::broker
