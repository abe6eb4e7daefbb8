/*
 * Checks NiceTicks, which picks round axis steps for a value range, and LineBreaks, which finds
 * where a series' drawn line must break. The trend stores are built row by row from seconds and
 * series numbers. Tick cases compare labels, count limits, coverage of the range and the printf
 * format. Gap cases compare the break positions LineBreaks returns for a polling interval and a
 * minimum span.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "trend/axis_ticks.h"
#include "trend/trend_store.h"

namespace ionlog::trend {
namespace {

using Labels = std::vector<std::string>;

TEST(AxisTicksTest, RangesGiveRoundStepsWithTheDecimalsTheyNeed) {
  const struct {
    double low, high;
    int maxTicks;
    Labels labels;
  } cases[] = {
      {6.98, 7.05, 5, {"6.95", "7.00", "7.05", "7.10"}},
      // Temperatures a tenth apart: each label its own ("22.1, 22.1, 22.0" before).
      {22.0, 22.1, 5, {"21.95", "22.00", "22.05", "22.10", "22.15"}},
      {7.0, 7.0, 5, {"6.5", "7.0", "7.5"}},
      {-250, 310, 6, {"-400", "-200", "0", "200", "400"}},
      {0.00012, 0.00018, 4, {"0.00010", "0.00015", "0.00020"}},
      {1234, 1236, 3, {"1230", "1235", "1240"}},
      {NAN, NAN, 5, {"0.0", "0.5", "1.0"}},
      {INFINITY, -INFINITY, 11, {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5", "0.6", "0.7", "0.8",
                                 "0.9", "1.0"}},
      // A short pane: two ticks still cover the range.
      {6.5, 7.5, 2, {"6", "8"}},
  };
  for (const auto& c : cases) {
    const AxisTicks ticks = NiceTicks(c.low, c.high, c.maxTicks);
    EXPECT_EQ(ticks.Labels(), c.labels) << c.low << ".." << c.high;
    EXPECT_LE(ticks.count, c.maxTicks);
    // Coverage is checked only for finite, ordered ranges; the NaN and reversed infinite cases
    // fall back to 0..1.
    if (std::isfinite(c.low) && c.low <= c.high) {
      EXPECT_LE(ticks.low, c.low);
      EXPECT_GE(ticks.high, c.high);
    }
    // The format's decimal count is the one the labels are printed with, e.g. 2 gives "%.2f".
    EXPECT_EQ(ticks.Format(), "%." + std::to_string(ticks.decimals) + "f");
  }
}

TEST(AxisTicksTest, LabelsNeverRepeatOverManyRanges) {
  // Widths grow by a factor of 1.37 from 1e-4 to under 1e5, about 66 widths; with 5 centres and 10
  // tick limits that is some 3300 cases.
  for (double width = 1e-4; width < 1e5; width *= 1.37) {
    for (const double centre : {0.0, 7.0, 22.05, -150.0, 1e4}) {
      for (int maxTicks = 2; maxTicks <= 11; ++maxTicks) {
        const AxisTicks ticks = NiceTicks(centre - width / 2, centre + width / 2, maxTicks);
        const Labels labels = ticks.Labels();
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size())
            << centre << " " << width << " " << maxTicks;
        EXPECT_LE(ticks.count, maxTicks);
      }
    }
  }
}

// Rows of one series (0) and another (1), polled unless given as notebook rows.
struct Row {
  double seconds;
  std::uint16_t series = 0;
  bool polled = true;
};

TrendStore StoreOf(const std::vector<Row>& rows) {
  TrendStore store;
  std::int64_t n = 0;
  // Seconds become milliseconds; rows are numbered 1, 2, … in order, and every row has the value
  // 7.
  for (const Row& r : rows) store.Append(r.seconds * 1000, 7, 22, r.series, 0, ++n, r.polled);
  return store;
}

// The drawn points of series 0: every row of it (no decimation at this size).
std::vector<Point> PointsOf(const TrendStore& store) {
  std::vector<Point> points;
  for (std::size_t i = 0; i < store.Size(); ++i) {
    if (store.Series()[i] == 0) points.push_back({store.Times()[i], store.Values()[i]});
  }
  return points;
}

TEST(LineBreaksTest, AStretchOfMoreThanThreeIntervalsWithoutAPolledReadingBreaks) {
  // The threshold is 9000 ms, so a gap of exactly 9 s, as in "exactly three intervals" (3 s to 12
  // s), does not break.
  constexpr double kGap = 3 * 3000;  // polling every 3 s
  const struct {
    const char* what;
    std::vector<Row> rows;
    std::vector<std::size_t> breaks;
  } cases[] = {
      {"steady polling", {{0}, {3}, {6}, {9}, {12}}, {}},
      {"exactly three intervals", {{0}, {3}, {12}}, {}},
      {"the meter away for a minute", {{0}, {3}, {63}, {66}}, {2}},
      {"two absences", {{0}, {30}, {33}, {100}}, {1, 3}},
      {"another series in the stretch does not fill it", {{0}, {5, 1}, {10, 1}, {20}}, {1}},
      {"a notebook row at the start", {{0, 0, false}, {60}, {63}}, {}},
      {"a notebook row at the end", {{0}, {60, 0, false}}, {}},
      {"a notebook row inside the stretch", {{0}, {30, 0, false}, {60}}, {}},
      {"notebook rows only", {{0, 0, false}, {600, 0, false}}, {}},
  };
  for (const auto& c : cases) {
    const TrendStore store = StoreOf(c.rows);
    // Each break is the index in the drawn points of the first point after a gap. In "two
    // absences", the gaps 0 → 30 s and 33 → 100 s give 1 and 3. A notebook row at either end of a
    // stretch, or inside it, keeps it whole in these cases.
    EXPECT_EQ(LineBreaks(store, store.Values(), store.Series(), 0, PointsOf(store), kGap, 0),
              c.breaks)
        << c.what;
  }
}

TEST(LineBreaksTest, OnlyStretchesWiderThanMinSpanAreLookedInto) {
  const TrendStore store = StoreOf({{0}, {3}, {63}, {66}});
  const auto points = PointsOf(store);
  // The 3 s → 63 s gap spans 60000 ms, which is wider than 59000, so it is examined and breaks
  // before point 2. With 60000 it is not wider, so nothing is examined.
  EXPECT_EQ(LineBreaks(store, store.Values(), store.Series(), 0, points, 9000, 59000),
            (std::vector<std::size_t>{2}));
  EXPECT_TRUE(LineBreaks(store, store.Values(), store.Series(), 0, points, 9000, 60000).empty());
  // Decimated points may skip rows: the rows between them decide.
  const TrendStore dense = StoreOf({{0}, {3}, {6}, {9}, {12}});
  // These two points are 12 s apart, more than 9 s, but the stored rows between them are 3 s
  // apart, so no break.
  const std::vector<Point> ends{{0, 7}, {12000, 7}};
  EXPECT_TRUE(LineBreaks(dense, dense.Values(), dense.Series(), 0, ends, 9000, 0).empty());
  // A longer interval in force: the minute is no absence.
  EXPECT_TRUE(LineBreaks(store, store.Values(), store.Series(), 0, points, 3 * 60000, 0).empty());
}

}  // namespace
}  // namespace ionlog::trend
