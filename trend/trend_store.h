#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "trend/decimate.h"

namespace ionlog::trend {

// The plotted rows of the open table in its physical order, column by column (about 30
// bytes a row): time, value, temperature, series ids and N.
class TrendStore {
 public:
  // polled: the row came from polling (not from the notebook).
  void Append(double time, double value, double temperature, std::uint16_t series,
              std::uint16_t temperatureSeries, std::int64_t n, bool polled = true);
  // Room for so many rows, so that a table read in one go takes no more than it needs.
  void Reserve(std::size_t rows);
  void Truncate(std::size_t size);
  void Erase(std::size_t index);
  void Clear();

  std::size_t Size() const { return times_.size(); }
  const std::vector<double>& Times() const { return times_; }
  const std::vector<float>& Values() const { return values_; }
  const std::vector<float>& Temperatures() const { return temperatures_; }
  const std::vector<std::uint16_t>& Series() const { return series_; }
  const std::vector<std::uint16_t>& TemperatureSeries() const { return temperatureSeries_; }
  const std::vector<std::int64_t>& Ns() const { return ns_; }
  const std::vector<std::uint8_t>& Polled() const { return polled_; }

  // Every time is a number and none is earlier than the one before: ranges can be found by
  // binary search.
  bool Sorted() const { return sorted_; }
  // Earliest and latest time; nothing when no row has one.
  std::optional<double> First() const;
  std::optional<double> Last() const;
  std::size_t Bytes() const;

  // The rows as decimation input, with block summaries brought up to date.
  DecimationInput ValueInput(std::size_t seriesCount) const;
  DecimationInput TemperatureInput(std::size_t seriesCount) const;
  const BlockSummary& ValueSummary(std::size_t seriesCount) const;
  const BlockSummary& TemperatureSummary(std::size_t seriesCount) const;

 private:
  void Rescan();

  std::vector<double> times_;
  std::vector<float> values_;
  std::vector<float> temperatures_;
  std::vector<std::uint16_t> series_;
  std::vector<std::uint16_t> temperatureSeries_;
  std::vector<std::int64_t> ns_;
  std::vector<std::uint8_t> polled_;
  bool sorted_ = true;
  double first_ = 0;
  double last_ = 0;
  bool any_ = false;
  mutable BlockSummary valueSummary_;
  mutable BlockSummary temperatureSummary_;
};

// Where the line of one series breaks: points are the series' drawn points (Decimate's, in
// time order), ys/series the store's column and ids the points came from. A break lies between
// points k-1 and k (k is returned) when, between them, two rows of the series that follow each
// other are both polled and more than `gap` ms apart: the meter was away, and a straight line
// would look like data. Notebook rows never break a line. Pairs of points no more than
// minSpan ms apart are not looked into (a break there would be narrower than the pen). Needs a
// sorted store; an unsorted one gives no breaks.
std::vector<std::size_t> LineBreaks(const TrendStore& store, const std::vector<float>& ys,
                                    const std::vector<std::uint16_t>& series, std::uint16_t id,
                                    const std::vector<Point>& points, double gap, double minSpan);

// After rows were deleted from the table (each delete packs it, so the rows after a deleted
// one move up): which stored rows went. storedN are the N of the stored rows, count the
// table's rows now, nAt(k) the N of its row k (0-based). The answer is a list of positions to
// erase one after the other (each relative to the list as the previous erase left it), after
// which the rows beyond count went from the end; or nothing when the rows cannot be matched
// and the table has to be read again.
std::optional<std::vector<std::size_t>> FindDeletedRows(
    const std::vector<std::int64_t>& storedN, std::size_t count,
    const std::function<std::int64_t(std::size_t)>& nAt);

}  // namespace ionlog::trend
