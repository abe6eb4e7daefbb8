#include "collector/resend_planner.h"

#include <algorithm>

namespace ionlog::collector {

void ResendPlanner::OnState(const std::string& name, const std::vector<TableState>& tables) {
  Logger& logger = loggers_[name];
  if (logger.pause.count() == 0) logger.pause = timing_.firstPause;
  for (const TableState& state : tables) {
    Table& table = logger.tables[state.table];
    const bool fresh = table.state.table.empty();
    table.state = state;
    if (fresh || table.doneUpTo < state.firstN - 1) table.doneUpTo = state.firstN - 1;
  }
}

void ResendPlanner::OnResent(const std::string& name, const std::string& tableName,
                             std::int64_t from, std::int64_t to,
                             const std::vector<std::int64_t>& absent, bool refused,
                             Clock::time_point now) {
  Logger& logger = loggers_[name];
  Table& table = logger.tables[tableName];
  for (const std::int64_t n : absent) {
    if (n >= from && n <= to) table.absent.insert(n);
  }
  if (refused) table.refusedUntil = now + timing_.maxPause;
  if (logger.outstanding && logger.outstanding->table == tableName) {
    logger.outstanding.reset();
    logger.pause = timing_.firstPause;
    logger.nextAllowed = now;
  }
}

bool ResendPlanner::Outstanding(const std::string& name) const {
  const auto it = loggers_.find(name);
  return it != loggers_.end() && it->second.outstanding.has_value();
}

std::optional<ResendPlanner::Gap> ResendPlanner::FirstGap(const std::string& name, Logger& logger,
                                                          Clock::time_point now,
                                                          const StoredNs& stored) {
  for (auto& [tableName, table] : logger.tables) {
    if (table.refusedUntil && now < *table.refusedUntil) continue;
    const std::int64_t last = table.state.lastN;
    if (table.state.rows <= 0 || table.doneUpTo >= last) continue;
    const std::vector<std::int64_t> ns = stored(name, tableName, table.doneUpTo, last);
    auto has = [&](std::int64_t n) {
      return std::binary_search(ns.begin(), ns.end(), n) || table.absent.contains(n);
    };
    std::int64_t n = table.doneUpTo + 1;
    while (n <= last && has(n)) ++n;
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
      logger.seen.reset();
      continue;
    }
    if (!logger.seen || logger.seen->table != gap->table || logger.seen->from != gap->from) {
      logger.seen = gap;
      continue;
    }
    if (now - logger.seen->since < timing_.grace) continue;
    logger.outstanding = ResendRequest{name, gap->table, gap->from, gap->to};
    logger.sentAt = now;
    logger.seen.reset();
    due.push_back(*logger.outstanding);
  }
  return due;
}

}  // namespace ionlog::collector
