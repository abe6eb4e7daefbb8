#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trend/trend_row.h"
#include "device/serial/clock.h"
#include "settings/alarm_settings.h"

namespace ionlog::alarms {

struct Alarm {
  enum class Kind { kHigh, kLow, kNoData };
  Kind kind = Kind::kHigh;
  std::string unit;  // empty for "no data"
  int channel = 0;
  std::string text;  // "pH 7.62 > 7.50", "No data 9 s"
  std::int64_t started = 0;       // clock ms
  std::optional<std::int64_t> n;  // N of the row that raised it
};

// The alarms of a run: out-of-range readings per unit and channel, and "no data" while polling.
// A reading outside its unit's limits starts an alarm (or, when one of the same kind is
// already active for that unit and channel, updates its text); a reading inside the limits ends
// it. "No data" starts when polling has gone on for NoDataIntervals polling intervals without a
// new polled row and ends with the next one, or when polling stops.
class AlarmMonitor {
 public:
  explicit AlarmMonitor(device::Clock& clock) : clock_(clock) {}

  // New limits also apply at once to the last reading of each unit and channel.
  void SetSettings(settings::AlarmSettings settings);
  const settings::AlarmSettings& Settings() const { return settings_; }

  void StartPolling(std::int64_t intervalMs);
  void SetInterval(std::int64_t intervalMs) { intervalMs_ = intervalMs; }
  void StopPolling();
  bool Polling() const { return polling_; }

  // A row stored in the table while it was open.
  void OnRow(const trend::TrendRow& row);
  // Brings "no data" up to date; call about once a second.
  void Tick();

  const std::vector<Alarm>& Active() const { return active_; }
  // The most recently started active alarm.
  const Alarm* Newest() const;
  // Alarms started since the last call, oldest first.
  std::vector<Alarm> TakeStarted();
  // The same without taking them.
  const std::vector<Alarm>& Started() const { return started_; }

  // The limit a reading of unit breaks, told as its alarm tells it ("pH 7.62 > 7.50"); nothing
  // when it breaks none or is no number.
  static std::optional<std::string> BrokenLimit(const settings::AlarmSettings& settings,
                                                const std::string& unit,
                                                const std::string& valueText);

  // "7.62" against 7.5 gives "7.50": the limit with the reading's decimals and separator.
  static std::string FormatLike(const std::string& valueText, double limit);

 private:
  struct Reading {
    std::string unit;
    int channel = 0;
    std::string valueText;
    double value = 0;
    std::optional<std::int64_t> n;
  };
  void Evaluate(const Reading& reading);
  void Start(Alarm alarm);
  void End(Alarm::Kind kind, const std::string& unit, int channel);
  Alarm* Find(bool noData, const std::string& unit, int channel);

  device::Clock& clock_;
  settings::AlarmSettings settings_;
  bool polling_ = false;
  std::int64_t intervalMs_ = 3000;
  std::int64_t lastPolled_ = 0;
  std::vector<Reading> last_;  // the last reading of each unit and channel
  std::vector<Alarm> active_;
  std::vector<Alarm> started_;
};

}  // namespace ionlog::alarms
