#include "collector/resend_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace ionlog::collector {
namespace {

using namespace std::chrono_literals;
using Clock = ResendPlanner::Clock;

// The database as the planner sees it: which N of which table are stored.
class Stored {
 public:
  void Add(const std::string& table, std::int64_t from, std::int64_t to) {
    for (std::int64_t n = from; n <= to; ++n) ns_[table].insert(n);
  }
  ResendPlanner::StoredNs Lookup() {
    return [this](const std::string&, const std::string& table, std::int64_t after,
                  std::int64_t upTo) {
      ++lookups_;
      std::vector<std::int64_t> out;
      for (const std::int64_t n : ns_[table]) {
        if (n > after && n <= upTo) out.push_back(n);
      }
      return out;
    };
  }
  int lookups_ = 0;

 private:
  std::map<std::string, std::set<std::int64_t>> ns_;
};

std::string Text(const std::vector<ResendRequest>& requests) {
  std::string out;
  for (const ResendRequest& r : requests) {
    out += r.logger + " " + r.table + " " + std::to_string(r.from) + ".." + std::to_string(r.to) +
           ";";
  }
  return out;
}

ResendPlanner::Timing Timing() {
  ResendPlanner::Timing t;
  t.grace = 2s;
  t.firstPause = 1s;
  t.maxPause = 8s;
  t.replyTimeout = 10s;
  t.maxRange = 100;
  return t;
}

TEST(ResendPlannerTest, AGapIsAskedForOnceItHasStoodForTheGraceTime) {
  ResendPlanner planner(Timing());
  Stored stored;
  stored.Add("DATA.DBF", 1, 10);
  stored.Add("DATA.DBF", 14, 20);
  planner.OnState("lab/m1", {{"DATA.DBF", 22, 1, 22}});
  const Clock::time_point t0{};
  EXPECT_EQ(Text(planner.Due(t0, stored.Lookup())), "");  // seen now: it may be on its way
  stored.Add("DATA.DBF", 21, 22);                         // the tail arrives: no gap there
  EXPECT_EQ(Text(planner.Due(t0 + 1s, stored.Lookup())), "");
  EXPECT_EQ(Text(planner.Due(t0 + 2s, stored.Lookup())), "lab/m1 DATA.DBF 11..13;");
  // One request at a time per logger.
  EXPECT_EQ(Text(planner.Due(t0 + 3s, stored.Lookup())), "");
  EXPECT_TRUE(planner.Outstanding("lab/m1"));
}

TEST(ResendPlannerTest, RequestsAreBoundedAndTheReplyClosesWhatTheTableLacks) {
  ResendPlanner planner(Timing());
  Stored stored;
  // A table the collector never saw, and a tail that no later row reveals.
  planner.OnState("lab/m2", {{"DATA.DBF", 240, 1, 250}, {"DATA 2.DBF", 3, 1, 3}});
  stored.Add("DATA 2.DBF", 1, 2);
  Clock::time_point t{};
  planner.Due(t, stored.Lookup());
  t += 2s;
  // Tables are taken in name order; at most maxRange N in one request.
  EXPECT_EQ(Text(planner.Due(t, stored.Lookup())), "lab/m2 DATA 2.DBF 3..3;");
  planner.OnResent("lab/m2", "DATA 2.DBF", 3, 3, {}, false, t);
  stored.Add("DATA 2.DBF", 3, 3);
  planner.Due(t, stored.Lookup());
  t += 2s;
  EXPECT_EQ(Text(planner.Due(t, stored.Lookup())), "lab/m2 DATA.DBF 1..100;");
  // The logger answers: 1..100 sent again, but 5 and 50..60 were deleted from its table.
  std::vector<std::int64_t> absent = {5};
  for (std::int64_t n = 50; n <= 60; ++n) absent.push_back(n);
  absent.push_back(900);  // outside the range asked: ignored
  planner.OnResent("lab/m2", "DATA.DBF", 1, 100, absent, false, t);
  stored.Add("DATA.DBF", 1, 4);
  stored.Add("DATA.DBF", 6, 49);
  stored.Add("DATA.DBF", 61, 100);
  planner.Due(t, stored.Lookup());
  t += 2s;
  EXPECT_EQ(Text(planner.Due(t, stored.Lookup())), "lab/m2 DATA.DBF 101..200;");
  planner.OnResent("lab/m2", "DATA.DBF", 101, 200, {}, false, t);
  stored.Add("DATA.DBF", 101, 250);
  t += 10s;
  EXPECT_EQ(Text(planner.Due(t, stored.Lookup())), "");
  EXPECT_FALSE(planner.Outstanding("lab/m2"));
  // What is complete is not looked up again.
  const int lookups = stored.lookups_;
  planner.Due(t + 1s, stored.Lookup());
  EXPECT_EQ(stored.lookups_, lookups);
}

TEST(ResendPlannerTest, UnansweredRequestsWaitLongerEachTimeAndRefusedTablesRest) {
  ResendPlanner planner(Timing());
  Stored stored;
  planner.OnState("lab/m3", {{"DATA.DBF", 1, 1, 1}});
  Clock::time_point t{};
  planner.Due(t, stored.Lookup());
  std::vector<Clock::time_point> sent;
  // Reply timeout 10 s; then pauses of 1, 2, 4, 8, 8 s, each followed by the grace time.
  for (auto now = t; now < t + 120s; now += 250ms) {
    if (!planner.Due(now, stored.Lookup()).empty()) sent.push_back(now);
  }
  ASSERT_GE(sent.size(), 5u);
  std::vector<long> gaps;
  for (std::size_t i = 1; i < sent.size(); ++i) {
    gaps.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(sent[i] - sent[i - 1])
                       .count() / 250 * 250);
  }
  EXPECT_EQ(gaps[0], 13000);  // 10 s unanswered + 1 s pause + 2 s grace
  EXPECT_EQ(gaps[1], 14000);
  EXPECT_EQ(gaps[2], 16000);
  EXPECT_EQ(gaps[3], 20000);
  EXPECT_EQ(gaps[4], 20000);  // the pause stops growing at maxPause

  // A logger that will not answer for a table (not of its series) is not asked for a while.
  ResendPlanner other(Timing());
  other.OnState("lab/m4", {{"OTHER.DBF", 1, 1, 1}});
  other.Due(t, stored.Lookup());
  ASSERT_EQ(other.Due(t + 2s, stored.Lookup()).size(), 1u);
  other.OnResent("lab/m4", "OTHER.DBF", 1, 1, {}, true, t + 2s);
  EXPECT_TRUE(other.Due(t + 5s, stored.Lookup()).empty());
  EXPECT_TRUE(other.Due(t + 9s, stored.Lookup()).empty());
  other.Due(t + 11s, stored.Lookup());
  EXPECT_EQ(other.Due(t + 13s, stored.Lookup()).size(), 1u);
}

// States no table can have are passed over (the smallest N less one is no number), and the
// rows a request brought are told apart from the others, and replies for tables never told of
// leave nothing behind.
TEST(ResendPlannerTest, ImpossibleStatesAreIgnoredAndAskedRowsAreKnown) {
  ResendPlanner planner(ResendPlanner::Timing{});
  Stored stored;
  const auto t = Clock::time_point() + 1h;
  planner.OnState("lab/m1", {{"A.DBF", 5, std::numeric_limits<std::int64_t>::min(), 5},
                             {"B.DBF", 5, 1, std::int64_t{1} << 40},
                             {"C.DBF", 5, 9, 5},
                             {"D.DBF", 3, 1, 3}});
  stored.Add("D.DBF", 1, 1);
  planner.Due(t, stored.Lookup());
  const std::vector<ResendRequest> due = planner.Due(t + 5s, stored.Lookup());
  EXPECT_EQ(Text(due), "lab/m1 D.DBF 2..3;");
  EXPECT_FALSE(planner.Asked("lab/m1", "D.DBF", 1));
  EXPECT_TRUE(planner.Asked("lab/m1", "D.DBF", 3));
  EXPECT_FALSE(planner.Asked("lab/m1", "A.DBF", 3));
  planner.OnResent("lab/m1", "NEVER.DBF", 1, 3, {1, 2, 3}, true, t + 6s);
  planner.OnResent("lab/m9", "D.DBF", 1, 3, {}, false, t + 6s);
  EXPECT_FALSE(planner.Asked("lab/m1", "NEVER.DBF", 1));
  EXPECT_FALSE(planner.Outstanding("lab/m9"));
}

}  // namespace
}  // namespace ionlog::collector
