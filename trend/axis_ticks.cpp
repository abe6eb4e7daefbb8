/*
 * Chooses value-axis ticks and formats their labels. NiceTicks pads the range, then tries steps of
 * 1, 2 and 5 times growing powers of ten until the multiples enclosing the range fit within
 * maxTicks. The chosen step also fixes the decimals that Labels and Format print.
 */
#include "trend/axis_ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ionlog::trend {

std::vector<std::string> AxisTicks::Labels() const {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) {
    double value = low + i * step;
    if (std::abs(value) < step * 1e-6) value = 0;  // no "-0.0"
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    labels.emplace_back(text);
  }
  return labels;
}

std::string AxisTicks::Format() const {
  return "%." + std::to_string(decimals) + "f";
}

AxisTicks NiceTicks(double low, double high, int maxTicks) {
  AxisTicks ticks;
  maxTicks = std::max(maxTicks, 2);
  if (!(low <= high) || !std::isfinite(low) || !std::isfinite(high)) {
    // Nothing to show: 0 to 1.
    for (const double step : {0.1, 0.2, 0.5, 1.0}) {
      ticks.step = step;
      // The counts for steps 0.1, 0.2, 0.5 and 1 are 11, 6, 3 and 2. Since maxTicks is at least 2,
      // a step is always found, and low and high keep their defaults 0 and 1.
      ticks.count = static_cast<int>(std::lround(1 / step)) + 1;
      ticks.decimals = step < 1 ? 1 : 0;
      if (ticks.count <= maxTicks) break;
    }
    return ticks;
  }
  if (high - low < std::max(std::abs(high), 1.0) * 1e-9) {
    // One value: a range around it that still reads well.
    const double pad = std::max(std::abs(high) * 0.05, 0.5);
    low -= pad;
    high += pad;
  } else {
    const double pad = (high - low) * 0.05;
    low -= pad;
    high += pad;
  }
  // The smallest step of 1, 2 or 5 times a power of ten that needs no more ticks than allowed.
  const double rough = (high - low) / (maxTicks - 1);
  // Example: 0 to 10 with maxTicks 6 pads to -0.5..10.5, so rough is 2.2 and power is 1. Steps 1
  // and 2 would need 13 and 8 ticks; step 5 gives the 5 ticks -5 to 15.
  double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (;; power *= 10) {
    bool found = false;
    for (const double m : {1.0, 2.0, 5.0}) {
      const double step = m * power;
      const double first = std::floor(low / step + 1e-9) * step;
      const double last = std::ceil(high / step - 1e-9) * step;
      const int count = static_cast<int>(std::llround((last - first) / step)) + 1;
      if (count <= maxTicks) {
        ticks.low = first;
        ticks.high = last;
        ticks.step = step;
        ticks.count = std::max(count, 2);
        if (count < 2) ticks.high = first + step;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  // Decimals the step shows: 0.05 -> 2, 0.2 -> 1, 5 -> 0.
  ticks.decimals = static_cast<int>(std::max(0.0, std::ceil(-std::log10(ticks.step) - 1e-9)));
  return ticks;
}

}  // namespace ionlog::trend
