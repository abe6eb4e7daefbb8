#include "alarms/alarm_monitor.h"

#include <gtest/gtest.h>

#include "tests/support/virtual_clock.h"

namespace ionlog::alarms {
namespace {

trend::TrendRow Row(const std::string& unit, int channel, const std::string& text,
                    bool polled = true, std::int64_t n = 1) {
  trend::TrendRow row;
  row.unit = unit;
  row.channel = channel;
  row.valueText = text;
  row.value = trend::LeadingNumber(text);
  row.polled = polled;
  row.n = n;
  return row;
}

class AlarmMonitorTest : public ::testing::Test {
 protected:
  AlarmMonitorTest() : monitor_(clock_) {
    settings::AlarmSettings s;
    s.limits = {{"pH", 6.5, 7.5}, {"мВ", std::nullopt, 300.0}};
    monitor_.SetSettings(s);
  }
  std::string Label() const { return monitor_.Newest() ? monitor_.Newest()->text : ""; }
  std::vector<std::string> Started() {
    std::vector<std::string> texts;
    for (const Alarm& a : monitor_.TakeStarted()) texts.push_back(a.text);
    return texts;
  }

  test::VirtualClock clock_;
  AlarmMonitor monitor_;
};

TEST_F(AlarmMonitorTest, OutOfRangeAndBackPerUnitAndChannel) {
  monitor_.OnRow(Row("pH", 1, "7.20"));
  EXPECT_EQ(Label(), "");
  monitor_.OnRow(Row("pH", 1, "7.62", true, 5));
  EXPECT_EQ(Label(), "pH 7.62 > 7.50");
  EXPECT_EQ(monitor_.Newest()->n, 5);
  EXPECT_EQ(Started(), std::vector<std::string>{"pH 7.62 > 7.50"});

  // Still too high: the same alarm with the new reading, no new start.
  monitor_.OnRow(Row("pH", 1, "7.70", true, 6));
  EXPECT_EQ(Label(), "pH 7.70 > 7.50");
  EXPECT_TRUE(Started().empty());

  // Another channel has an alarm of its own; the label shows the newest.
  clock_.Advance(1000);
  monitor_.OnRow(Row("pH", 2, "6,12"));
  EXPECT_EQ(Label(), "pH 6,12 < 6,50");
  EXPECT_EQ(Started(), std::vector<std::string>{"pH 6,12 < 6,50"});
  EXPECT_EQ(monitor_.Active().size(), 2u);

  // Back inside on channel 2 ends only that one; a different unit is not judged by pH's limits.
  monitor_.OnRow(Row("pH", 2, "7.00"));
  monitor_.OnRow(Row("pX", 2, "9.99"));
  EXPECT_EQ(Label(), "pH 7.70 > 7.50");
  // Crossing to the other side is a new alarm.
  monitor_.OnRow(Row("pH", 1, "6.00"));
  EXPECT_EQ(Label(), "pH 6.00 < 6.50");
  EXPECT_EQ(Started(), std::vector<std::string>{"pH 6.00 < 6.50"});
  monitor_.OnRow(Row("pH", 1, "6.50"));  // the limit itself is inside
  EXPECT_EQ(Label(), "");
  // Readings without a number change nothing.
  monitor_.OnRow(Row("мВ", 1, "301.0"));
  monitor_.OnRow(Row("мВ", 1, "--"));
  EXPECT_EQ(Label(), "мВ 301.0 > 300.0");
}

TEST_F(AlarmMonitorTest, NewLimitsApplyToTheLastReadings) {
  monitor_.OnRow(Row("pH", 1, "7.62"));
  monitor_.OnRow(Row("мВ", 3, "1.000E+003", false));
  EXPECT_EQ(Label(), "мВ 1.000E+003 > 3.000E+002");
  Started();
  settings::AlarmSettings wider;
  wider.limits = {{"pH", std::nullopt, 8.0}};
  monitor_.SetSettings(wider);
  EXPECT_EQ(Label(), "");
  wider.limits = {{"PH", 7.7, std::nullopt}};
  monitor_.SetSettings(wider);
  EXPECT_EQ(Label(), "pH 7.62 < 7.70");
  EXPECT_EQ(Started().size(), 1u);
}

TEST_F(AlarmMonitorTest, NoDataAfterTheSetIntervalsWhilePolling) {
  monitor_.Tick();
  EXPECT_EQ(Label(), "");  // not polling
  monitor_.StartPolling(3000);
  clock_.Advance(3200);
  monitor_.OnRow(Row("pH", 1, "7.00"));
  clock_.Advance(9000);
  monitor_.Tick();
  EXPECT_EQ(Label(), "");  // within the slack after three intervals
  clock_.Advance(600);
  monitor_.Tick();
  EXPECT_EQ(Label(), "No data 9 s");
  EXPECT_EQ(Started(), std::vector<std::string>{"No data 9 s"});
  clock_.Advance(2000);
  monitor_.Tick();
  EXPECT_EQ(Label(), "No data 11 s");
  EXPECT_TRUE(Started().empty());

  // A reading out of range is newer; notebook rows do not count as polled ones.
  monitor_.OnRow(Row("pH", 1, "8.00", false));
  EXPECT_EQ(Label(), "pH 8.00 > 7.50");
  EXPECT_EQ(monitor_.Active().size(), 2u);
  // A polled row ends "no data".
  monitor_.OnRow(Row("pH", 1, "8.10"));
  monitor_.Tick();
  EXPECT_EQ(monitor_.Active().size(), 1u);
  EXPECT_EQ(Label(), "pH 8.10 > 7.50");

  // Stopping ends it; 0 intervals switch it off.
  clock_.Advance(20000);
  monitor_.Tick();
  EXPECT_EQ(Label(), "No data 20 s");
  monitor_.StopPolling();
  monitor_.Tick();
  EXPECT_EQ(monitor_.Active().size(), 1u);
  settings::AlarmSettings off;
  off.noDataIntervals = 0;
  monitor_.SetSettings(off);
  monitor_.StartPolling(3000);
  clock_.Advance(60000);
  monitor_.Tick();
  EXPECT_EQ(Label(), "");
}

TEST(AlarmTextTest, LimitTakesTheReadingsForm) {
  struct Case {
    const char* value;
    double limit;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{"7.62", 7.5, "7.50"},
                                         {"7,62", 7.5, "7,50"},
                                         {"-12.3", 300, "300.0"},
                                         {"512", 300.25, "300"},
                                         {"1,234E-005", 2e-5, "2,000E-005"}}) {
    EXPECT_EQ(AlarmMonitor::FormatLike(c.value, c.limit), c.text) << c.value;
  }
}

}  // namespace
}  // namespace ionlog::alarms
