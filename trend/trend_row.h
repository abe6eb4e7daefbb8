#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "table/dbf_field.h"

namespace ionlog::trend {

inline constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// One row of the measurement table as the trend and the alarms need it.
struct TrendRow {
  std::int64_t n = 0;
  int channel = 0;
  std::string unit;       // without surrounding blanks
  std::string valueText;  // VALUE without surrounding blanks, as the grid shows it
  double value = kNoNumber;        // NaN when VALUE is no number ("--", blank)
  double temperature = kNoNumber;  // NaN when T holds none
  double time = kNoNumber;         // ms since the epoch; NaN when DATE or TIME is unreadable
  bool polled = false;             // NNOTE blank: the row came from polling
};

// "7.62", " 7,62 ", "1.234E+003", "25.00 °C" (the number in front) -> the number; NaN when
// the text does not start with one.
double LeadingNumber(std::string_view text);

// Series of the plot: one per unit and channel for the values, one per channel for the
// temperature. Ids are dense and stable while the catalog lives.
class SeriesCatalog {
 public:
  struct Series {
    std::string unit;
    int channel = 0;
  };

  std::uint16_t ValueSeries(std::string_view unit, int channel);
  std::uint16_t TemperatureSeries(int channel);
  const std::vector<Series>& Values() const { return values_; }
  const std::vector<int>& TemperatureChannels() const { return temperatures_; }
  // "pH, канал 1"
  static std::string ValueName(const Series& s);
  // "Температура, канал 1"
  static std::string TemperatureName(int channel);
  void Clear();

 private:
  std::vector<Series> values_;
  std::map<std::pair<std::string, int>, std::uint16_t> valueIds_;
  std::vector<int> temperatures_;
  std::map<int, std::uint16_t> temperatureIds_;
};

// Reads TrendRows out of raw records of a table with the measurement fields. Tables without
// VALUE, DATE or TIME give no rows (Valid() is false).
class RowDecoder {
 public:
  explicit RowDecoder(const std::vector<table::DbfField>& fields);
  bool Valid() const { return valid_; }
  // record: RecordLength() bytes, deletion flag included.
  TrendRow Decode(std::string_view record) const;
  // Only N, for matching rows after a delete.
  std::int64_t N(std::string_view record) const;

 private:
  double LocalMs(int year, int month, int day, int hour, int minute, int second) const;

  bool valid_ = false;
  std::optional<table::DbfField> n_, chan_, unit_, value_, t_, time_, date_, nnote_;
  // Local time of the hour's start -> seconds since the epoch; few distinct hours per table.
  mutable std::unordered_map<std::int64_t, std::int64_t> hourCache_;
};

}  // namespace ionlog::trend
