#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ionlog::trend {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// The rows to draw, as parallel columns: x (NaN: not drawn), y (NaN: not drawn) and the
// series each row belongs to.
struct DecimationInput {
  const std::vector<double>* xs = nullptr;
  const std::vector<float>* ys = nullptr;
  const std::vector<std::uint16_t>* series = nullptr;
  std::size_t seriesCount = 0;
  bool sorted = false;  // xs has no NaN and never decreases: the range is found by bisection
};

// Where the lowest and highest value of each series lies in each whole block of kRows rows,
// so that a block lying within one pixel column is taken in one step instead of row by row.
// Kept up to date by Update, which only looks at blocks it has not seen.
class BlockSummary {
 public:
  static constexpr std::size_t kRows = 64;

  void Update(const DecimationInput& input);
  // Rows from `row` on have changed or gone.
  void Invalidate(std::size_t row);
  std::size_t Blocks() const { return blocks_; }
  std::size_t SeriesCount() const { return seriesCount_; }
  // Row of the lowest / highest value of series s in block b; kNone when it has none.
  std::uint32_t Low(std::size_t b, std::size_t s) const { return low_[b * seriesCount_ + s]; }
  std::uint32_t High(std::size_t b, std::size_t s) const { return high_[b * seriesCount_ + s]; }
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

 private:
  std::size_t seriesCount_ = 0;
  std::size_t blocks_ = 0;
  std::vector<std::uint32_t> low_;
  std::vector<std::uint32_t> high_;
};

// Draws at most a few points per pixel column: [x0, x1] is cut into `columns` equal columns
// and of each series' rows in a column only the lowest and the highest are kept (in x order;
// one point when they coincide). Each series also keeps its nearest row on either side of the
// range so that its line runs to the edges. Points come out in column order.
// summary (optional, for sorted input) must be up to date with input; the result is the same
// with or without it.
std::vector<std::vector<Point>> Decimate(const DecimationInput& input, double x0, double x1,
                                         int columns, const BlockSummary* summary = nullptr);

}  // namespace ionlog::trend
