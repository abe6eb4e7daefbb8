/*
 * Reduces parallel row columns to one drawable polyline per series. It does this by binning the x
 * range into pixel columns, keeping each column's lowest and highest point, and adding the nearest
 * usable row on either side of the range. Sorted input finds the range by bisection and the edge
 * rows by a bounded outward scan. Unsorted input checks every row and gets no edge rows.
 */
#include "app/trend/decimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ionlog::trend {
namespace {

// How far to look past the range for the rows that continue the lines to the edges.
constexpr std::size_t kEdgeSearch = 4096;

// One cell exists per series and column. Starting low at +infinity and high at -infinity marks the
// cell as empty, which the output pass detects as low > high.
struct Cell {
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  double lowX = 0;
  double highX = 0;
};

}  // namespace

std::vector<std::vector<Point>> Decimate(const DecimationInput& input, double x0, double x1,
                                         int columns) {
  std::vector<std::vector<Point>> out(input.seriesCount);
  const std::vector<double>& xs = *input.xs;
  const std::vector<float>& ys = *input.ys;
  const std::vector<std::uint16_t>& series = *input.series;
  // Returns one empty line per series when there is nothing to bin: no columns, or a range that is
  // empty, reversed or NaN.
  if (columns < 1 || !(x1 > x0) || input.seriesCount == 0) return out;

  const std::size_t n = xs.size();
  std::size_t begin = 0, end = n;
  if (input.sorted) {
    begin = std::lower_bound(xs.begin(), xs.end(), x0) - xs.begin();
    end = std::upper_bound(xs.begin() + begin, xs.end(), x1) - xs.begin();
  }

  const std::size_t width = static_cast<std::size_t>(columns);
  std::vector<Cell> cells(input.seriesCount * width);
  // Maps x to a column. For example, x0 = 0, x1 = 100 and 10 columns give a scale of 0.1, so x =
  // 37 lands in column 3. x = x1 would give column 10, hence the clamp to last.
  const double scale = columns / (x1 - x0);
  const int last = columns - 1;
  for (std::size_t i = begin; i < end; ++i) {
    const double x = xs[i];
    const float y = ys[i];
    // NaN fails both comparisons, so rows without a time or a value drop out here.
    if (!(x >= x0 && x <= x1) || std::isnan(y)) continue;
    const int c = std::min(static_cast<int>((x - x0) * scale), last);
    Cell& cell = cells[series[i] * width + c];
    if (y < cell.low) {
      cell.low = y;
      cell.lowX = x;
    }
    if (y > cell.high) {
      cell.high = y;
      cell.highX = x;
    }
  }

  // The nearest rows outside the range, per series.
  std::vector<int> before(input.seriesCount, -1), after(input.seriesCount, -1);
  const auto usable = [&](std::size_t i) { return !std::isnan(xs[i]) && !std::isnan(ys[i]); };
  if (input.sorted) {
    std::size_t found = 0;
    // Walks backwards from begin for at most kEdgeSearch rows, stopping early once every series
    // has its row. A series whose nearest row lies further back gets no edge point.
    for (std::size_t i = begin, k = 0; i > 0 && k < kEdgeSearch && found < input.seriesCount;
         --i, ++k) {
      const std::size_t j = i - 1;
      if (usable(j) && before[series[j]] < 0) {
        before[series[j]] = static_cast<int>(j);
        ++found;
      }
    }
    found = 0;
    for (std::size_t j = end, k = 0; j < n && k < kEdgeSearch && found < input.seriesCount;
         ++j, ++k) {
      if (usable(j) && after[series[j]] < 0) {
        after[series[j]] = static_cast<int>(j);
        ++found;
      }
    }
  }

  for (std::size_t s = 0; s < input.seriesCount; ++s) {
    std::vector<Point>& points = out[s];
    if (before[s] >= 0) points.push_back({xs[before[s]], ys[before[s]]});
    for (std::size_t c = 0; c < width; ++c) {
      const Cell& cell = cells[s * width + c];
      if (cell.low > cell.high) continue;
      const Point low{cell.lowX, cell.low}, high{cell.highX, cell.high};
      // Low and high are emitted in x order so that the line never runs back in time within a
      // column. A lone row in a cell gives a single point.
      if (low == high) {
        points.push_back(low);
      } else if (cell.lowX <= cell.highX) {
        points.push_back(low);
        points.push_back(high);
      } else {
        points.push_back(high);
        points.push_back(low);
      }
    }
    if (after[s] >= 0) points.push_back({xs[after[s]], ys[after[s]]});
  }
  return out;
}

}  // namespace ionlog::trend
