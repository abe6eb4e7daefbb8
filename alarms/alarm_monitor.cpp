/*
 * Keeps the alarms of a run. OnRow stores the last reading of each unit and channel and hands it
 * to Evaluate, which checks it against the limits through BreachOf. Evaluate then ends the alarm
 * of the other side, updates the active alarm for that unit and channel, or starts a new one. Tick
 * raises or ends the single "no data" alarm by comparing the clock with the time of the last
 * polled row, which OnRow and StartPolling set. Start puts each alarm in both active_ and
 * started_; End removes alarms from active_ only, and TakeStarted empties started_.
 */
#include "alarms/alarm_monitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace ionlog::alarms {
namespace {

// Rows come a little after each tick, not exactly one interval apart: without this slack a
// count of one interval would raise "no data" now and then between two good rows.
constexpr std::int64_t kNoDataSlackMs = 500;

}  // namespace

// Counts the digits right after the first '.' or ',' up to any exponent, then prints the limit
// with that many decimals in the same notation: "1,2E-003" against 0.0015 gives one decimal and
// "1,5E-003".
std::string AlarmMonitor::FormatLike(const std::string& valueText, double limit) {
  const std::size_t separator = valueText.find_first_of(".,");
  // With no separator in the reading, the limit gets no decimals, and '.' stands as the point.
  const char point = separator == std::string::npos ? '.' : valueText[separator];
  const std::size_t exponent = valueText.find_first_of("eE");
  int decimals = 0;
  if (separator != std::string::npos) {
    const std::size_t end = exponent == std::string::npos ? valueText.size() : exponent;
    for (std::size_t i = separator + 1; i < end && valueText[i] >= '0' && valueText[i] <= '9';
         ++i) {
      ++decimals;
    }
  }
  char buffer[64];
  std::string text;
  if (exponent != std::string::npos) {
    std::snprintf(buffer, sizeof buffer, "%.*E", decimals, limit);
    text = buffer;
    // Three exponent digits, as the readings have them.
    const std::size_t e = text.find('E');
    // e + 2 skips the 'E' and the sign that %E always prints, so only the digits are padded:
    // "1.5E-03" becomes "1.5E-003".
    std::string digits = text.substr(e + 2);
    while (digits.size() < 3) digits.insert(digits.begin(), '0');
    text = text.substr(0, e + 2) + digits;
  } else {
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, limit);
    text = buffer;
  }
  // The limit then shows the same separator as the reading it is compared with.
  std::replace(text.begin(), text.end(), '.', point);
  return text;
}

void AlarmMonitor::SetSettings(settings::AlarmSettings settings) {
  settings_ = std::move(settings);
  // Re-evaluating the stored readings makes tighter limits raise alarms and looser ones end them
  // without waiting for the next row.
  for (const Reading& reading : last_) Evaluate(reading);
}

void AlarmMonitor::StartPolling(std::int64_t intervalMs) {
  polling_ = true;
  intervalMs_ = intervalMs;
  // Counting starts now, so an old lastPolled_ from an earlier run cannot raise "no data" at once.
  lastPolled_ = clock_.NowMs();
}

void AlarmMonitor::StopPolling() {
  polling_ = false;
  End(Alarm::Kind::kNoData, {}, 0);
}

void AlarmMonitor::OnRow(const trend::TrendRow& row) {
  if (row.polled) {
    // Any polled row resets the no-data clock, even one with no numeric value; only rows with a
    // number and a unit are stored and judged.
    lastPolled_ = clock_.NowMs();
    End(Alarm::Kind::kNoData, {}, 0);
  }
  if (std::isnan(row.value) || row.unit.empty()) return;
  Reading reading{row.unit, row.channel, row.valueText, row.value, row.n};
  // last_ holds one entry per unit and channel pair: a new pair is appended, a known one is
  // overwritten.
  auto it = std::find_if(last_.begin(), last_.end(), [&](const Reading& r) {
    return r.unit == row.unit && r.channel == row.channel;
  });
  if (it == last_.end()) {
    last_.push_back(reading);
  } else {
    *it = reading;
  }
  Evaluate(reading);
}

namespace {

struct Breach {
  Alarm::Kind kind;
  std::string text;
};

// High is checked before low. Both comparisons are strict, so a value equal to a limit is inside.
// A unit without limits gives nothing.
std::optional<Breach> BreachOf(const settings::AlarmSettings& settings, const std::string& unit,
                               const std::string& valueText, double value) {
  const settings::AlarmLimits* limits = settings.Find(unit);
  if (limits && limits->high && value > *limits->high) {
    return Breach{Alarm::Kind::kHigh,
                  unit + " " + valueText + " > " +
                      AlarmMonitor::FormatLike(valueText, *limits->high)};
  }
  if (limits && limits->low && value < *limits->low) {
    return Breach{Alarm::Kind::kLow,
                  unit + " " + valueText + " < " +
                      AlarmMonitor::FormatLike(valueText, *limits->low)};
  }
  return std::nullopt;
}

}  // namespace

// Parses the leading number of the text and gives the text its alarm would show, without touching
// any monitor state.
std::optional<std::string> AlarmMonitor::BrokenLimit(const settings::AlarmSettings& settings,
                                                     const std::string& unit,
                                                     const std::string& valueText) {
  const double value = trend::LeadingNumber(valueText);
  if (std::isnan(value) || unit.empty()) return std::nullopt;
  auto breach = BreachOf(settings, unit, valueText, value);
  if (!breach) return std::nullopt;
  return std::move(breach->text);
}

void AlarmMonitor::Evaluate(const Reading& r) {
  std::optional<Alarm> alarm;
  if (auto breach = BreachOf(settings_, r.unit, r.valueText, r.value)) {
    alarm = Alarm{breach->kind, r.unit, r.channel, std::move(breach->text), 0, r.n};
  }
  // Ends the alarm of each side the reading is not on. A reading back inside ends both; a jump
  // from high to low ends the high alarm first, so Find below can only meet a low one.
  for (Alarm::Kind kind : {Alarm::Kind::kHigh, Alarm::Kind::kLow}) {
    if (!alarm || alarm->kind != kind) End(kind, r.unit, r.channel);
  }
  if (!alarm) return;
  // An alarm found here keeps its start time and is not added to started_ again, so each excursion
  // is reported once.
  if (Alarm* same = Find(false, r.unit, r.channel)) {
    // Still out on the same side: the same alarm, now showing the latest reading.
    same->text = alarm->text;
    same->n = alarm->n;
    return;
  }
  Start(std::move(*alarm));
}

void AlarmMonitor::Tick() {
  const int intervals = settings_.noDataIntervals;
  if (!polling_ || intervals <= 0 || intervalMs_ <= 0) {
    End(Alarm::Kind::kNoData, {}, 0);
    return;
  }
  const std::int64_t elapsed = clock_.NowMs() - lastPolled_;
  // Example: 3 intervals of 3000 ms end "no data" until 9500 ms have passed since the last polled
  // row.
  if (elapsed < intervals * intervalMs_ + kNoDataSlackMs) {
    End(Alarm::Kind::kNoData, {}, 0);
    return;
  }
  const std::string text = "No data " + std::to_string(elapsed / 1000) + " s";
  // While the alarm stays, each Tick only refreshes its seconds: 9600 ms reads "No data 9 s".
  if (Alarm* active = Find(true, {}, 0)) {
    active->text = text;
    return;
  }
  Start(Alarm{Alarm::Kind::kNoData, {}, 0, text, 0, std::nullopt});
}

void AlarmMonitor::Start(Alarm alarm) {
  alarm.started = clock_.NowMs();
  active_.push_back(alarm);
  started_.push_back(std::move(alarm));
}

// For "no data", unit and channel are ignored and every no-data alarm goes; high and low alarms
// must match both.
void AlarmMonitor::End(Alarm::Kind kind, const std::string& unit, int channel) {
  std::erase_if(active_, [&](const Alarm& a) {
    return a.kind == kind && (kind == Alarm::Kind::kNoData || (a.unit == unit && a.channel == channel));
  });
}

Alarm* AlarmMonitor::Find(bool noData, const std::string& unit, int channel) {
  for (Alarm& a : active_) {
    if (noData ? a.kind == Alarm::Kind::kNoData
               : a.kind != Alarm::Kind::kNoData && a.unit == unit && a.channel == channel) {
      return &a;
    }
  }
  return nullptr;
}

const Alarm* AlarmMonitor::Newest() const {
  // active_ is in order of starting.
  return active_.empty() ? nullptr : &active_.back();
}

std::vector<Alarm> AlarmMonitor::TakeStarted() {
  // Leaves started_ empty, so no started alarm is handed out twice.
  return std::exchange(started_, {});
}

}  // namespace ionlog::alarms
