/*
 * Reads and writes the [Alarms] section, which holds one "LOW;HIGH" key per unit plus
 * NoDataIntervals. ParseLimit and FormatLimit convert single limits, and Load and Save wrap the
 * section mapping around the settings file.
 */
#include "settings/alarm_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "settings/ini_file.h"
#include "table/trim.h"

namespace ionlog::settings {
namespace {

constexpr std::string_view kSection = "Alarms";
constexpr std::string_view kNoData = "NoDataIntervals";

using table::Trim;

}  // namespace

const AlarmLimits* AlarmSettings::Find(std::string_view unit) const {
  const std::string_view trimmed = Trim(unit);
  // Units are checked in file order and the first match wins, so a later duplicate unit is never
  // found.
  for (const AlarmLimits& l : limits) {
    if (SameIniName(l.unit, trimmed)) return &l;
  }
  return nullptr;
}

bool ParseLimit(std::string_view text, std::optional<double>& value) {
  text = Trim(text);
  if (text.empty()) {
    value.reset();
    return true;
  }
  // Hand-edited files and the dialog may use a decimal comma.
  std::string copy(text);
  std::replace(copy.begin(), copy.end(), ',', '.');
  const char* first = copy.data();
  const char* last = copy.data() + copy.size();
  // from_chars takes no leading plus sign, so it is skipped here; "+" alone then fails as empty
  // text.
  if (*first == '+') ++first;
  double v = 0;
  const auto [end, error] = std::from_chars(first, last, v);
  // Trailing text, infinity and NaN all fail: "1,5,2" becomes "1.5.2", and parsing stops short of
  // the end.
  if (error != std::errc() || end != last || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string FormatLimit(double value) {
  char buffer[64];
  // The shortest round-trip form fits the 64-byte buffer for any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

AlarmSettings ReadAlarmSettings(const IniFile& ini) {
  AlarmSettings settings;
  for (const std::string& key : ini.Keys(kSection)) {
    const std::string value = ini.Read(kSection, key).value_or("");
    if (SameIniName(key, kNoData)) {
      int n = 0;
      const std::string_view text = Trim(value);
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
      // Anything but a whole non-negative number, such as "2.5" or "-1", keeps the default.
      if (error == std::errc() && end == text.data() + text.size() && n >= 0) {
        settings.noDataIntervals = n;
      }
      continue;
    }
    // Without a semicolon the whole value is the low limit: "7" gives low 7 and no high, and
    // "abc;9" gives high 9 only.
    const std::size_t semicolon = value.find(';');
    AlarmLimits limits{key, std::nullopt, std::nullopt};
    const std::string_view text(value);
    // A side that is no number counts as no limit rather than failing the whole section.
    if (!ParseLimit(text.substr(0, semicolon), limits.low)) limits.low.reset();
    if (semicolon != std::string::npos && !ParseLimit(text.substr(semicolon + 1), limits.high)) {
      limits.high.reset();
    }
    if (limits.low || limits.high) settings.limits.push_back(std::move(limits));
  }
  return settings;
}

void WriteAlarmSettings(IniFile& ini, const AlarmSettings& settings) {
  for (const std::string& key : ini.Keys(kSection)) {
    const AlarmLimits* kept = settings.Find(key);
    // Keys of dropped or limitless units are written empty. NoDataIntervals is caught by this too,
    // which is why it is written again at the end.
    if (kept == nullptr || !(kept->low || kept->high)) ini.Write(kSection, key, "");
  }
  for (const AlarmLimits& l : settings.limits) {
    const std::string unit(Trim(l.unit));
    if (unit.empty() || !(l.low || l.high)) continue;
    const std::string value = (l.low ? FormatLimit(*l.low) : std::string()) + ";" +
                              (l.high ? FormatLimit(*l.high) : std::string());
    ini.Write(kSection, unit, value);
  }
  // A negative interval count is stored as 0.
  ini.Write(kSection, kNoData, std::to_string(std::max(0, settings.noDataIntervals)));
}

AlarmSettings LoadAlarmSettings(const std::filesystem::path& file) {
  return ReadAlarmSettings(IniFile::Load(file));
}

void SaveAlarmSettings(const std::filesystem::path& file, const AlarmSettings& settings) {
  // The existing file is loaded first so that other sections and comments survive the save.
  IniFile ini = IniFile::Load(file);
  WriteAlarmSettings(ini, settings);
  ini.Save(file);
}

}  // namespace ionlog::settings
