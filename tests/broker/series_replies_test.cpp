#include "broker/series_replies.h"

#include <gtest/gtest.h>
#include <mosquitto.h>

#include <nlohmann/json.hpp>

#include "broker/publisher.h"
#include "broker/table_rows.h"
#include "table/path_text.h"
#include "table/table_commands.h"
#include "tests/broker/stored_rows.h"
#include "tests/support/mqtt_broker.h"
#include "tests/support/temp_dir.h"

namespace ionlog::broker {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::MqttBroker;
using test::MqttSubscriber;

std::vector<std::int64_t> Ns(const std::vector<std::string>& payloads) {
  std::vector<std::int64_t> ns;
  for (const std::string& p : payloads) ns.push_back(json::parse(p)["n"].get<std::int64_t>());
  return ns;
}

// The publisher answers a subscriber that lost rows: PREFIX/state tells every table of the
// series, PREFIX/resend brings rows again from the table, PREFIX/resent closes the range.
TEST(SeriesReplies, StateAndResendsOfTheTableWithinBounds) {
  MqttBroker broker;
  test::TempDir dir;
  StoredRows rows(dir.Path());
  PublisherOptions options;
  options.url = ParseBrokerUrl(broker.Url("lab/meter1"));
  Publisher publisher(options, nullptr);
  rows.Publish(&publisher);
  rows.New("DATA.DBF");
  for (int i = 1; i <= 6; ++i) rows.Store(i);
  rows.Delete(3);
  rows.Store(7);
  StoredRows other(dir.Path());
  other.New("OTHER.DBF");
  other.Store(1);

  MqttSubscriber sub(broker, "lab/#");
  ASSERT_TRUE(sub.Subscribed());
  ASSERT_TRUE(sub.WaitFor("lab/meter1/result", 6, 5s));
  const json expectedState = json::parse(
      R"([{"table":"DATA.DBF","rows":6,"first_n":1,"last_n":7}])");
  auto stateIs = [&] {
    const auto states = sub.Payloads("lab/meter1/state");
    return !states.empty() && json::parse(states.back()) == expectedState;
  };
  for (int i = 0; i < 100 && !stateIs(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(stateIs()) << testing::PrintToString(sub.Payloads("lab/meter1/state"));

  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(client, "127.0.0.1", broker.Port(), 30), MOSQ_ERR_SUCCESS);
  mosquitto_loop_start(client);
  struct Case {
    std::string request;
    json reply;  // without "absent" when it is an error
    std::vector<std::int64_t> ns;
  };
  std::vector<std::int64_t> absentToEnd = {3};
  for (std::int64_t n = 8; n <= 500; ++n) absentToEnd.push_back(n);
  const Case cases[] = {
      {R"({"table":"DATA.DBF","from":2,"to":4})",
       {{"table", "DATA.DBF"}, {"from", 2}, {"to", 4}, {"absent", {3}}},
       {2, 4}},
      // More than 500 N: cut to 500, and said so by "to".
      {R"({"table":"DATA.DBF","from":1,"to":5000})",
       {{"table", "DATA.DBF"}, {"from", 1}, {"to", 500}, {"absent", absentToEnd}},
       {1, 2, 4, 5, 6, 7}},
      {R"({"table":"OTHER.DBF","from":1,"to":1})",
       {{"table", "OTHER.DBF"}, {"from", 1}, {"to", 1}, {"error", "not a table of this logger's series"}},
       {}},
      {R"({"table":"../DATA.DBF","from":1,"to":1})",
       {{"table", "../DATA.DBF"}, {"from", 1}, {"to", 1}, {"error", "not a table of this logger's series"}},
       {}},
      {R"({"table":")" + table::PathText(dir.Path() / "DATA.DBF") + R"(","from":1,"to":1})",
       {{"table", table::PathText(dir.Path() / "DATA.DBF")}, {"from", 1}, {"to", 1},
        {"error", "not a table of this logger's series"}},
       {}},
      {R"({"table":"DATA.DBF","from":5,"to":2})",
       {{"table", "DATA.DBF"}, {"from", 5}, {"to", 2},
        {"error", "from and to are N from 1 to 99999, from not after to"}},
       {}},
      {R"({"table":"DATA.DBF","from":0,"to":100000})",
       {{"table", "DATA.DBF"}, {"from", 0}, {"to", 100000},
        {"error", "from and to are N from 1 to 99999, from not after to"}},
       {}},
      {R"(DATA.DBF 1 2)",
       {{"table", ""}, {"from", 0}, {"to", 0},
        {"error", "a request names a table: {\"table\":NAME,\"from\":N,\"to\":N}"}},
       {}},
  };
  std::size_t replies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::size_t results = sub.Payloads("lab/meter1/result").size();
    mosquitto_publish(client, nullptr, "lab/meter1/resend", static_cast<int>(c.request.size()),
                      c.request.data(), 1, false);
    ASSERT_TRUE(sub.WaitFor("lab/meter1/resent", ++replies, 5s));
    EXPECT_EQ(json::parse(sub.Payloads("lab/meter1/resent").back()), c.reply);
    const auto all = sub.Payloads("lab/meter1/result");
    EXPECT_EQ(Ns(std::vector<std::string>(all.begin() + static_cast<long>(results), all.end())),
              c.ns);
  }
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, true);
  mosquitto_destroy(client);
  publisher.Stop();
}

// At most kResendPerMinute rows a minute, in bursts of kBurst; the reply after the last.
TEST(SeriesReplies, RowsSentAgainKeepToTheRate) {
  test::TempDir dir;
  StoredRows rows(dir.Path());
  rows.New("DATA.DBF");
  for (int i = 1; i <= 80; ++i) rows.Store(i);
  SeriesReplies replies([](const TableRows& table, std::string_view record) {
    return std::to_string(table.RowOf(record).n);
  });
  replies.SetLive(dir.Path() / "DATA.DBF");
  replies.Request(R"({"table":"DATA.DBF","from":1,"to":80})");
  const SeriesReplies::Clock::time_point t0{};
  std::vector<std::size_t> sent;
  std::string last;
  for (int second = 0; second <= 4; ++second) {
    const auto messages = replies.NextResend(t0 + std::chrono::seconds(second));
    sent.push_back(messages.size());
    if (!messages.empty()) last = messages.back().leaf + " " + messages.back().payload;
  }
  // 50 at once, then 10 a second; the fourth second's batch ends with the reply.
  EXPECT_EQ(sent, (std::vector<std::size_t>{50, 10, 10, 11, 0}));
  EXPECT_EQ(last, R"(resent {"absent":[],"from":1,"table":"DATA.DBF","to":80})");
  EXPECT_FALSE(replies.ResendWaiting());
}

// Anyone on the broker may ask: a request larger than one naming a table can be is dropped
// unanswered, and beyond the rate so is every further one; nothing of them is kept.
TEST(SeriesReplies, AFloodOfRequestsIsDroppedAndCounted) {
  test::TempDir dir;
  StoredRows rows(dir.Path());
  rows.New("DATA.DBF");
  rows.Store(1);
  SeriesReplies replies([](const TableRows& table, std::string_view record) {
    return std::to_string(table.RowOf(record).n);
  });
  replies.SetLive(dir.Path() / "DATA.DBF");
  const SeriesReplies::Clock::time_point t0{};
  const std::string huge = R"({"table":")" + std::string(100 * 1024, 'x') + R"(","from":1,"to":1})";
  for (int i = 0; i < 3000; ++i) replies.Request(huge, t0);
  EXPECT_EQ(replies.Dropped(), 3000u);
  EXPECT_TRUE(replies.NextResend(t0).empty());

  // 22,000 requests over one minute: the burst and the rate are answered, no more.
  std::size_t answered = 0;
  for (int i = 0; i < 22000; ++i) {
    const auto now = t0 + std::chrono::microseconds(i * 60'000'000LL / 22000);
    replies.Request(R"({"table":"NONE.DBF","from":1,"to":1})", now);
    for (const auto& m : replies.NextResend(now)) {
      answered += m.leaf == "resent";
      // A refusal names the table asked for, and that is short.
      EXPECT_LT(m.payload.size(), 200u);
    }
  }
  EXPECT_LE(answered, static_cast<std::size_t>(SeriesReplies::kRequestBurst +
                                               SeriesReplies::kRequestsPerMinute));
  EXPECT_GE(answered, static_cast<std::size_t>(SeriesReplies::kRequestsPerMinute));
  EXPECT_EQ(replies.Dropped(), 3000u + 22000u - answered);
  // A minute later the logger answers again.
  replies.Request(R"({"table":"DATA.DBF","from":1,"to":1})", t0 + std::chrono::minutes(2));
  const auto messages = replies.NextResend(t0 + std::chrono::minutes(2));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].payload, "1");
}

}  // namespace
}  // namespace ionlog::broker
