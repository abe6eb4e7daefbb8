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

// Draws at most a few points per pixel column: [x0, x1] is cut into `columns` equal columns
// and of each series' rows in a column only the lowest and the highest are kept (in x order;
// one point when they coincide). Each series also keeps its nearest row on either side of the
// range so that its line runs to the edges. Points come out in column order.
std::vector<std::vector<Point>> Decimate(const DecimationInput& input, double x0, double x1,
                                         int columns);

}  // namespace ionlog::trend
