#include "trend/decimate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace ionlog::trend {
namespace {

struct Rows {
  std::vector<double> xs;
  std::vector<float> ys;
  std::vector<std::uint16_t> series;
  DecimationInput Input(std::size_t count, bool sorted) const {
    return {&xs, &ys, &series, count, sorted};
  }
};

// Every column's lowest and highest value of every series survives exactly, nothing else
// does, and the points stay in x order.
TEST(DecimateTest, KeepsEachColumnsMinimumAndMaximumExactly) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-500, 500);
  Rows rows;
  for (int i = 0; i < 20000; ++i) {
    rows.xs.push_back(i * 1000.0);
    rows.ys.push_back(value(random));
    rows.series.push_back(static_cast<std::uint16_t>(random() % 3));
  }
  const int columns = 97;
  const double x0 = 1234567, x1 = 17654321;
  for (bool sorted : {true, false}) {
    const auto out = Decimate(rows.Input(3, sorted), x0, x1, columns);
    ASSERT_EQ(out.size(), 3u);
    for (std::uint16_t s = 0; s < 3; ++s) {
      std::vector<float> low(columns, INFINITY), high(columns, -INFINITY);
      for (std::size_t i = 0; i < rows.xs.size(); ++i) {
        if (rows.series[i] != s || rows.xs[i] < x0 || rows.xs[i] > x1) continue;
        const int c = std::min(static_cast<int>((rows.xs[i] - x0) * columns / (x1 - x0)), columns - 1);
        low[c] = std::min(low[c], rows.ys[i]);
        high[c] = std::max(high[c], rows.ys[i]);
      }
      std::vector<float> inside;
      for (const Point& p : out[s]) {
        if (p.x >= x0 && p.x <= x1) inside.push_back(static_cast<float>(p.y));
      }
      std::vector<float> expected;
      for (int c = 0; c < columns; ++c) {
        if (low[c] > high[c]) continue;
        expected.push_back(low[c]);
        expected.push_back(high[c]);
      }
      std::sort(inside.begin(), inside.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(inside, expected) << "series " << s << (sorted ? " sorted" : " unsorted");
      EXPECT_TRUE(std::is_sorted(out[s].begin(), out[s].end(),
                                 [](const Point& a, const Point& b) { return a.x < b.x; }));
      EXPECT_LE(out[s].size(), 2u * columns + 2);
    }
  }
}

// Whole blocks taken at once give the very points the rows give one by one, also after rows
// were cut from the end and added again.
TEST(DecimateTest, BlockSummaryChangesNothing) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(0, 14);
  Rows rows;
  double x = 0;
  for (int i = 0; i < 50000; ++i) {
    x += random() % 4 * 250.0;  // equal times too
    rows.xs.push_back(x);
    // Repeated values and gaps test which of equal rows is kept.
    rows.ys.push_back(i % 97 == 0 ? NAN : std::round(value(random) * 4) / 4);
    rows.series.push_back(static_cast<std::uint16_t>(random() % 2));
  }
  BlockSummary summary;
  summary.Update(rows.Input(2, true));
  for (int columns : {1, 7, 640, 1920, 100000}) {
    for (const auto& [x0, x1] : std::vector<std::pair<double, double>>{
             {rows.xs.front(), rows.xs.back()}, {1e6, 2e6}, {rows.xs[777], rows.xs[30000]}}) {
      EXPECT_EQ(Decimate(rows.Input(2, true), x0, x1, columns, &summary),
                Decimate(rows.Input(2, true), x0, x1, columns))
          << columns << " " << x0;
    }
  }
  rows.xs.resize(20000), rows.ys.resize(20000), rows.series.resize(20000);
  summary.Invalidate(20000);
  for (int i = 0; i < 1000; ++i) {
    rows.xs.push_back(rows.xs.back() + 100);
    rows.ys.push_back(static_cast<float>(i % 13));
    rows.series.push_back(static_cast<std::uint16_t>(i % 2));
  }
  summary.Update(rows.Input(2, true));
  EXPECT_EQ(Decimate(rows.Input(2, true), rows.xs.front(), rows.xs.back(), 50, &summary),
            Decimate(rows.Input(2, true), rows.xs.front(), rows.xs.back(), 50));
}

TEST(DecimateTest, LinesReachTheEdgesAndGapsDropOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Rows rows{{0, 10, 20, 30, 40, 50, 60}, {1, 2, nan, 4, 5, 6, 7}, {0, 1, 0, 0, 1, 0, 0}};
  const auto out = Decimate(rows.Input(2, true), 15, 45, 3);
  // Series 0: 0 is the nearest row before, 30 inside (20 has no value), 50 the nearest after.
  EXPECT_EQ(out[0], (std::vector<Point>{{0, 1}, {30, 4}, {50, 6}}));
  EXPECT_EQ(out[1], (std::vector<Point>{{10, 2}, {40, 5}}));
  // Unsorted input has no bisection and no edge rows; time NaN rows never show.
  Rows unsorted{{40, 30, NAN, 20}, {4, 3, 9, 2}, {0, 0, 0, 0}};
  EXPECT_EQ(Decimate(unsorted.Input(1, false), 20, 40, 1)[0],
            (std::vector<Point>{{20, 2}, {40, 4}}));
  EXPECT_TRUE(Decimate(unsorted.Input(1, false), 40, 40, 5)[0].empty());
}

}  // namespace
}  // namespace ionlog::trend
