#pragma once

#include <string>
#include <vector>

namespace ionlog::trend {

// The ticks of a value axis: from low to high in count - 1 equal steps of 1, 2 or 5 times a
// power of ten, each label with as many decimals as the step needs (so that no two labels read
// the same) and no more.
struct AxisTicks {
  double low = 0;
  double high = 1;
  double step = 1;
  int count = 2;
  int decimals = 0;

  std::vector<std::string> Labels() const;
  // printf format of the labels: "%.2f".
  std::string Format() const;
};

// Ticks covering [low, high] (padded a little so that no point sits on the frame) with at
// most maxTicks ticks (at least 2). An empty range (low > high, NaN) gives 0 to 1; a single
// value a range around it.
AxisTicks NiceTicks(double low, double high, int maxTicks);

}  // namespace ionlog::trend
