#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ionlog::settings {

class IniFile;

// Limits of one unit; either side may be missing.
struct AlarmLimits {
  std::string unit;  // the unit text without surrounding blanks ("pH", "мВ")
  std::optional<double> low;
  std::optional<double> high;

  bool operator==(const AlarmLimits&) const = default;
};

inline constexpr int kDefaultNoDataIntervals = 3;

// The alarm settings kept in section [Alarms] of the settings file: one key per unit with the
// value "LOW;HIGH" (a point as decimal separator, either side may be empty) and
// NoDataIntervals, the polling intervals without a new row after which "no data" is raised
// (0: never).
struct AlarmSettings {
  std::vector<AlarmLimits> limits;  // in file order; units without any limit are left out
  int noDataIntervals = kDefaultNoDataIntervals;

  // The limits of a unit (ASCII letter case ignored, as for keys), or nothing.
  const AlarmLimits* Find(std::string_view unit) const;
  bool operator==(const AlarmSettings&) const = default;
};

// "6.5", " 6,5 " -> 6.5; empty or blank -> nothing; anything else is no number (false).
bool ParseLimit(std::string_view text, std::optional<double>& value);
// The shortest text that reads back as the same number, with a point ("6.5", "300", "-0.25").
std::string FormatLimit(double value);

AlarmSettings ReadAlarmSettings(const IniFile& ini);
// Replaces the section's keys by those of settings; comments in it stay, other sections are
// not touched.
void WriteAlarmSettings(IniFile& ini, const AlarmSettings& settings);

// The same on the settings file; errors are FileError as for the window's settings.
AlarmSettings LoadAlarmSettings(const std::filesystem::path& file);
void SaveAlarmSettings(const std::filesystem::path& file, const AlarmSettings& settings);

}  // namespace ionlog::settings
