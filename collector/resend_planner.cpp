/*
 * Tracks, for each logger and table, which N are known to be stored or absent, and turns the first
 * missing run into a resend request. OnState records each table's advertised range and sets
 * doneUpTo just below its first N. Due walks the tables through FirstGap, which moves doneUpTo
 * past every N the StoredNs callback or the absent set covers. A gap is asked for only after the
 * same start has been seen on two calls a grace time apart. OnResent adds absent N, can suspend a
 * refusing table, and clears the logger's one outstanding request.
 */
#include "collector/resend_planner.h"

#include <algorithm>

namespace ionlog::collector {

void ResendPlanner::OnState(const std::string& name, const std::vector<TableState>& tables) {
  Logger& logger = loggers_[name];
  // A zero pause means the logger entry was just created, so the first state seeds the backoff;
  // later states leave a grown pause alone.
  if (logger.pause.count() == 0) logger.pause = timing_.firstPause;
  for (const TableState& state : tables) {
    // Only what a five-digit N can be (the collector checks states before they come here).
    if (state.rows > 0 &&
        (state.firstN < 1 || state.lastN > kLargestN || state.firstN > state.lastN)) {
      continue;
    }
    Table& table = logger.tables[state.table];
    // A default-built Table has an empty state name, so this marks a table first seen now.
    const bool fresh = table.state.table.empty();
    table.state = state;
    // doneUpTo only moves forward here: a known table at doneUpTo 40 whose firstN rises to 100
    // jumps to 99, but a lower firstN does not reopen N already passed.
    if (fresh || table.doneUpTo < state.firstN - 1) table.doneUpTo = state.firstN - 1;
  }
}

void ResendPlanner::OnResent(const std::string& name, const std::string& tableName,
                             std::int64_t from, std::int64_t to,
                             const std::vector<std::int64_t>& absent, bool refused,
                             Clock::time_point now) {
  const auto known = loggers_.find(name);
  if (known == loggers_.end()) return;  // a reply to no request of this collector
  Logger& logger = known->second;
  // A table no state told of gets no entry: replies naming anything cannot grow the planner.
  if (const auto it = logger.tables.find(tableName); it != logger.tables.end()) {
    Table& table = it->second;
    for (const std::int64_t n : absent) {
      // Absent N outside the range asked about are ignored.
      if (n >= from && n <= to) table.absent.insert(n);
    }
    // FirstGap skips a refused table until maxPause has passed.
    if (refused) table.refusedUntil = now + timing_.maxPause;
  }
  // Only a reply for the outstanding request's table ends it; the backoff resets, and the next gap
  // may be asked for at once, after its grace.
  if (logger.outstanding && logger.outstanding->table == tableName) {
    logger.outstanding.reset();
    logger.pause = timing_.firstPause;
    logger.nextAllowed = now;
  }
}

bool ResendPlanner::Asked(const std::string& name, const std::string& tableName,
                          std::int64_t n) const {
  const auto logger = loggers_.find(name);
  if (logger == loggers_.end()) return false;
  const auto table = logger->second.tables.find(tableName);
  if (table == logger->second.tables.end()) return false;
  const auto& asked = table->second.asked;
  // asked maps from to to, so the entry just before the first start above n is the last range
  // starting at or below n: with {10:20, 50:60}, n 15 finds 10:20 and is inside, while n 30 is
  // not.
  auto range = asked.upper_bound(n);
  if (range == asked.begin()) return false;
  --range;
  return n <= range->second;
}

bool ResendPlanner::Outstanding(const std::string& name) const {
  const auto it = loggers_.find(name);
  return it != loggers_.end() && it->second.outstanding.has_value();
}

std::optional<ResendPlanner::Gap> ResendPlanner::FirstGap(const std::string& name, Logger& logger,
                                                          Clock::time_point now,
                                                          const StoredNs& stored) {
  // Tables are visited in name order, and only the first gap found is returned.
  for (auto& entry : logger.tables) {
    const std::string& tableName = entry.first;
    Table& table = entry.second;
    if (table.refusedUntil && now < *table.refusedUntil) continue;
    const std::int64_t last = table.state.lastN;
    // Empty tables, and tables already covered up to lastN, are skipped without querying the
    // database.
    if (table.state.rows <= 0 || table.doneUpTo >= last) continue;
    const std::vector<std::int64_t> ns = stored(name, tableName, table.doneUpTo, last);
    auto has = [&](std::int64_t n) {
      return std::binary_search(ns.begin(), ns.end(), n) || table.absent.contains(n);
    };
    std::int64_t n = table.doneUpTo + 1;
    while (n <= last && has(n)) ++n;
    // doneUpTo advances even when no request follows, so later scans start after N already known.
    table.doneUpTo = n - 1;
    if (n > last) continue;
    std::int64_t to = n;
    while (to < last && to - n + 1 < timing_.maxRange && !has(to + 1)) ++to;
    return Gap{tableName, n, to, now};
  }
  return std::nullopt;
}

std::vector<ResendRequest> ResendPlanner::Due(Clock::time_point now, const StoredNs& stored) {
  std::vector<ResendRequest> due;
  for (auto& [name, logger] : loggers_) {
    if (logger.outstanding) {
      if (now - logger.sentAt < timing_.replyTimeout) continue;
      // No answer (the logger is away, or the request was lost): wait longer each time.
      logger.outstanding.reset();
      logger.nextAllowed = now + logger.pause;
      logger.pause = std::min(logger.pause * 2, timing_.maxPause);
    }
    if (now < logger.nextAllowed) continue;
    const std::optional<Gap> gap = FirstGap(name, logger, now, stored);
    if (!gap) {
      // Clearing seen makes a later gap wait its full grace time again.
      logger.seen.reset();
      continue;
    }
    // A new table or start restarts the grace time, but a changed end does not.
    if (!logger.seen || logger.seen->table != gap->table || logger.seen->from != gap->from) {
      logger.seen = gap;
      continue;
    }
    if (now - logger.seen->since < timing_.grace) continue;
    logger.outstanding = ResendRequest{name, gap->table, gap->from, gap->to};
    auto& asked = logger.tables[gap->table].asked;
    asked[gap->from] = gap->to;
    // Once more than kAskedKept ranges are held, the one with the smallest start is dropped.
    if (asked.size() > kAskedKept) asked.erase(asked.begin());
    logger.sentAt = now;
    logger.seen.reset();
    due.push_back(*logger.outstanding);
  }
  return due;
}

}  // namespace ionlog::collector
