/*
 * Thins plot rows to at most two points per series per pixel column. Decimate finds the rows in
 * [x0, x1] (by bisection when sorted) and keeps each column's lowest and highest value in a Cell.
 * It then adds the nearest usable row outside the range on each side. BlockSummary stores, per
 * whole 64-row block and series, the rows of the extremes, so sorted input can take a block lying
 * in one column in a single step.
 */
#include "trend/decimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ionlog::trend {
namespace {

// How far to look past the range for the rows that continue the lines to the edges.
constexpr std::size_t kEdgeSearch = 4096;

struct Cell {
  // Starting inverted means an empty cell has low > high, which the output loop skips; the first
  // row taken sets both ends.
  float low = std::numeric_limits<float>::infinity();
  float high = -std::numeric_limits<float>::infinity();
  double lowX = 0;
  double highX = 0;
};

void Take(Cell& cell, double x, float y) {
  if (y < cell.low) {
    cell.low = y;
    cell.lowX = x;
  }
  if (y > cell.high) {
    cell.high = y;
    cell.highX = x;
  }
}

}  // namespace

void BlockSummary::Update(const DecimationInput& input) {
  const std::vector<float>& ys = *input.ys;
  const std::vector<std::uint16_t>& series = *input.series;
  if (input.seriesCount != seriesCount_) {
    seriesCount_ = input.seriesCount;
    // Each block holds seriesCount entries, so a new count changes the layout and every block is
    // rebuilt.
    blocks_ = 0;
  }
  // A trailing partial block is not summarised; Decimate takes its rows one by one.
  const std::size_t whole = ys.size() / kRows;
  low_.resize(whole * seriesCount_);
  high_.resize(whole * seriesCount_);
  for (std::size_t b = blocks_; b < whole; ++b) {
    std::uint32_t* low = &low_[b * seriesCount_];
    std::uint32_t* high = &high_[b * seriesCount_];
    std::fill(low, low + seriesCount_, kNone);
    std::fill(high, high + seriesCount_, kNone);
    for (std::size_t i = b * kRows; i < (b + 1) * kRows; ++i) {
      const float y = ys[i];
      if (std::isnan(y)) continue;
      const std::uint16_t s = series[i];
      const auto row = static_cast<std::uint32_t>(i);
      // Rows with a NaN value were skipped, so a series without values in the block keeps kNone.
      // Series ids must be below seriesCount.
      if (low[s] == kNone || y < ys[low[s]]) low[s] = row;
      if (high[s] == kNone || y > ys[high[s]]) high[s] = row;
    }
  }
  blocks_ = whole;
}

void BlockSummary::Invalidate(std::size_t row) {
  // Only blocks wholly before row stay valid. For row 130, blocks 0 and 1 (rows 0 to 127) are kept
  // and the next Update rebuilds from block 2.
  blocks_ = std::min(blocks_, row / kRows);
}

std::vector<std::vector<Point>> Decimate(const DecimationInput& input, double x0, double x1,
                                         int columns, const BlockSummary* summary) {
  std::vector<std::vector<Point>> out(input.seriesCount);
  const std::vector<double>& xs = *input.xs;
  const std::vector<float>& ys = *input.ys;
  const std::vector<std::uint16_t>& series = *input.series;
  if (columns < 1 || !(x1 > x0) || input.seriesCount == 0) return out;

  const std::size_t n = xs.size();
  std::size_t begin = 0, end = n;
  if (input.sorted) {
    begin = std::lower_bound(xs.begin(), xs.end(), x0) - xs.begin();
    end = std::upper_bound(xs.begin() + begin, xs.end(), x1) - xs.begin();
  }

  const std::size_t width = static_cast<std::size_t>(columns);
  std::vector<Cell> cells(input.seriesCount * width);
  const double scale = columns / (x1 - x0);
  const int last = columns - 1;
  // x1 itself would give column `columns`, so it is clamped to the last one. With x0 0, x1 100 and
  // 10 columns, x 100 maps to column 9.
  const auto column = [&](double x) { return std::min(static_cast<int>((x - x0) * scale), last); };
  const bool blocks = input.sorted && summary != nullptr &&
                      summary->SeriesCount() == input.seriesCount;
  constexpr std::size_t kBlock = BlockSummary::kRows;
  for (std::size_t i = begin; i < end;) {
    // A whole summarised block inside one column: its extremes are the rows to keep.
    if (blocks && i % kBlock == 0 && i + kBlock <= end && i / kBlock < summary->Blocks()) {
      const int c = column(xs[i]);
      // Sorted rows lie between the block's first and last x, so equal columns at both ends put
      // the whole block in one column. The block also lies inside [begin, end), so it needs no
      // range test.
      if (c == column(xs[i + kBlock - 1])) {
        const std::size_t b = i / kBlock;
        for (std::size_t s = 0; s < input.seriesCount; ++s) {
          const std::uint32_t low = summary->Low(b, s);
          if (low == BlockSummary::kNone) continue;
          const std::uint32_t high = summary->High(b, s);
          Cell& cell = cells[s * width + c];
          Take(cell, xs[low], ys[low]);
          Take(cell, xs[high], ys[high]);
        }
        i += kBlock;
        continue;
      }
    }
    const double x = xs[i];
    const float y = ys[i];
    // NaN fails both comparisons, so rows without a time or a value drop out here.
    if ((x >= x0 && x <= x1) && !std::isnan(y)) Take(cells[series[i] * width + column(x)], x, y);
    ++i;
  }

  // The nearest rows outside the range, per series.
  std::vector<int> before(input.seriesCount, -1), after(input.seriesCount, -1);
  const auto usable = [&](std::size_t i) { return !std::isnan(xs[i]) && !std::isnan(ys[i]); };
  if (input.sorted) {
    std::size_t found = 0;
    // Walks back at most kEdgeSearch rows and stops once every series has a row; a series seen
    // only farther away gets no edge point.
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
