/*
 * Holds the trend rows as parallel column vectors of equal length: time, value, temperature, both
 * series ids, N and the polled flag. Append, Truncate and Erase keep the first and last time and
 * the sorted flag current, and the last two mark the block summaries stale from the changed row.
 * The summary getters bring them up to date on request. The input getters hand Decimate pointers
 * into the shared time column. LineBreaks and FindDeletedRows serve gap drawing and matching
 * against a table after deletions.
 */
#include "trend/trend_store.h"

#include <algorithm>
#include <cmath>

namespace ionlog::trend {
namespace {

// More deletions than this at once are read again rather than matched one by one.
constexpr std::size_t kMaxMatchedDeletions = 64;
constexpr double kNoTime = -1;

}  // namespace

void TrendStore::Append(double time, double value, double temperature, std::uint16_t series,
                        std::uint16_t temperatureSeries, std::int64_t n, bool polled) {
  // A NaN time makes the store unsorted, since DecimationInput requires sorted times to hold no
  // NaN. It leaves first and last unchanged.
  if (std::isnan(time)) {
    sorted_ = false;
  } else {
    if (any_ && time < last_) sorted_ = false;
    first_ = any_ ? std::min(first_, time) : time;
    last_ = any_ ? std::max(last_, time) : time;
    any_ = true;
  }
  times_.push_back(time);
  values_.push_back(static_cast<float>(value));
  temperatures_.push_back(static_cast<float>(temperature));
  series_.push_back(series);
  temperatureSeries_.push_back(temperatureSeries);
  ns_.push_back(n);
  polled_.push_back(polled ? 1 : 0);
}

void TrendStore::Reserve(std::size_t rows) {
  times_.reserve(rows);
  values_.reserve(rows);
  temperatures_.reserve(rows);
  series_.reserve(rows);
  temperatureSeries_.reserve(rows);
  ns_.reserve(rows);
  polled_.reserve(rows);
}

void TrendStore::Truncate(std::size_t size) {
  if (size >= Size()) return;
  times_.resize(size);
  values_.resize(size);
  temperatures_.resize(size);
  series_.resize(size);
  temperatureSeries_.resize(size);
  ns_.resize(size);
  polled_.resize(size);
  valueSummary_.Invalidate(size);
  temperatureSummary_.Invalidate(size);
  // Rescan is needed because the removed rows may have held the first or last time, or the only
  // row out of order.
  Rescan();
}

void TrendStore::Erase(std::size_t index) {
  if (index >= Size()) return;
  times_.erase(times_.begin() + index);
  values_.erase(values_.begin() + index);
  temperatures_.erase(temperatures_.begin() + index);
  series_.erase(series_.begin() + index);
  temperatureSeries_.erase(temperatureSeries_.begin() + index);
  ns_.erase(ns_.begin() + index);
  polled_.erase(polled_.begin() + index);
  // Every later row moved down one place, so the summaries are stale from index on.
  valueSummary_.Invalidate(index);
  temperatureSummary_.Invalidate(index);
  Rescan();
}

void TrendStore::Clear() {
  *this = TrendStore();
}

void TrendStore::Rescan() {
  // Starting from scratch lets the store become sorted again once the row out of order is gone.
  sorted_ = true;
  any_ = false;
  for (double t : times_) {
    if (std::isnan(t)) {
      sorted_ = false;
      continue;
    }
    if (any_ && t < last_) sorted_ = false;
    first_ = any_ ? std::min(first_, t) : t;
    last_ = any_ ? std::max(last_, t) : t;
    any_ = true;
  }
}

DecimationInput TrendStore::ValueInput(std::size_t seriesCount) const {
  return {&times_, &values_, &series_, seriesCount, sorted_};
}

DecimationInput TrendStore::TemperatureInput(std::size_t seriesCount) const {
  return {&times_, &temperatures_, &temperatureSeries_, seriesCount, sorted_};
}

// Update scans only blocks completed or invalidated since the last call, so calling this before
// every Decimate costs little.
const BlockSummary& TrendStore::ValueSummary(std::size_t seriesCount) const {
  valueSummary_.Update(ValueInput(seriesCount));
  return valueSummary_;
}

const BlockSummary& TrendStore::TemperatureSummary(std::size_t seriesCount) const {
  temperatureSummary_.Update(TemperatureInput(seriesCount));
  return temperatureSummary_;
}

std::optional<double> TrendStore::First() const {
  return any_ ? std::optional<double>(first_) : std::nullopt;
}

std::optional<double> TrendStore::Last() const {
  return any_ ? std::optional<double>(last_) : std::nullopt;
}

std::size_t TrendStore::Bytes() const {
  // This uses capacity rather than size, so reserved room counts too; polled_ holds one byte per
  // row.
  return times_.capacity() * sizeof(double) + values_.capacity() * sizeof(float) +
         temperatures_.capacity() * sizeof(float) + series_.capacity() * sizeof(std::uint16_t) +
         temperatureSeries_.capacity() * sizeof(std::uint16_t) +
         ns_.capacity() * sizeof(std::int64_t) + polled_.capacity();
}

std::vector<std::size_t> LineBreaks(const TrendStore& store, const std::vector<float>& ys,
                                    const std::vector<std::uint16_t>& series, std::uint16_t id,
                                    const std::vector<Point>& points, double gap, double minSpan) {
  std::vector<std::size_t> breaks;
  // Bisection on the times needs them sorted. A gap of 0 or NaN asks for no breaks.
  if (!store.Sorted() || !(gap > 0)) return breaks;
  const std::vector<double>& times = store.Times();
  const std::vector<std::uint8_t>& polled = store.Polled();
  const double span = std::max(gap, minSpan);
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double from = points[k - 1].x, to = points[k].x;
    if (!(to - from > span)) continue;
    // The rows of the series from the one drawn at `from` to the one drawn at `to`.
    const auto begin = std::lower_bound(times.begin(), times.end(), from) - times.begin();
    const auto end = std::upper_bound(times.begin() + begin, times.end(), to) - times.begin();
    double before = kNoTime;
    bool beforePolled = false;
    for (auto i = static_cast<std::size_t>(begin); i < static_cast<std::size_t>(end); ++i) {
      if (series[i] != id || std::isnan(ys[i])) continue;
      const bool isPolled = polled[i] != 0;
      // A break needs two successive rows of the series that are both polled and lie more than gap
      // apart; a non-polled row between them bridges the gap. With gap 5000 ms, polled rows at 0
      // and 20000 ms break the line, but a non-polled row at 10000 ms keeps it joined.
      if (isPolled && beforePolled && times[i] - before > gap) {
        breaks.push_back(k);
        break;
      }
      before = times[i];
      beforePolled = isPolled;
    }
  }
  return breaks;
}

std::optional<std::vector<std::size_t>> FindDeletedRows(
    const std::vector<std::int64_t>& storedN, std::size_t count,
    const std::function<std::int64_t(std::size_t)>& nAt) {
  std::vector<std::size_t> erase;
  if (count >= storedN.size() || count == 0) return erase;
  std::vector<std::int64_t> n = storedN;
  const std::size_t deleted = n.size() - count;
  for (std::size_t k = 0; k < deleted; ++k) {
    // The rest went from the end (all of them, for a clear from some row on).
    if (nAt(count - 1) == n[count - 1]) break;
    if (k >= kMaxMatchedDeletions) return std::nullopt;
    // Rows before the first deleted one still match; from it on every row has moved up.
    std::size_t lo = 0, hi = count - 1;  // the first mismatch lies in [lo, hi]
    // Example: stored 1, 2, 3, 4, 5 against table 1, 2, 4, 5. The last rows (5 and 4) differ, and
    // the search narrows [0, 3] to 2. Index 2 is erased, the ends 1 and 5 then agree, and the
    // result is {2}.
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (nAt(mid) == n[mid]) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // Each index refers to the list after the earlier erases, so the caller must apply them in
    // order.
    erase.push_back(lo);
    n.erase(n.begin() + lo);
  }
  n.resize(count);
  // The match holds only if the ends agree now.
  if (nAt(0) != n.front() || nAt(count - 1) != n.back()) return std::nullopt;
  return erase;
}

}  // namespace ionlog::trend
