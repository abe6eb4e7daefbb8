#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ionlog::collector {

// What a logger says of one table of its series (retained PREFIX/state).
struct TableState {
  std::string table;
  std::int64_t rows = 0;
  std::int64_t firstN = 0;
  std::int64_t lastN = 0;
};

struct ResendRequest {
  std::string logger;
  std::string table;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Decides which rows to ask the loggers for again: a table's N from its first to its last,
// less what the database holds and what the logger said its table does not have, is a gap.
// A gap is asked for once it has stood for a grace time (the rows may still be on their way),
// one request per logger at a time, each for at most maxRange N; a request not answered in
// replyTimeout is given up and the pause before the next grows (firstPause, doubled up to
// maxPause); an answer starts the pauses again.
class ResendPlanner {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timing {
    std::chrono::milliseconds grace{3000};
    std::chrono::milliseconds firstPause{1000};
    std::chrono::milliseconds maxPause{60000};
    std::chrono::milliseconds replyTimeout{20000};
    std::int64_t maxRange = 500;
  };
  // The distinct N stored for (logger, table) in (after, upTo], ascending.
  using StoredNs = std::function<std::vector<std::int64_t>(
      const std::string& logger, const std::string& table, std::int64_t after, std::int64_t upTo)>;

  ResendPlanner() = default;
  explicit ResendPlanner(Timing timing) : timing_(timing) {}

  void OnState(const std::string& logger, const std::vector<TableState>& tables);
  // The logger's reply: the N of [from, to] that its table does not hold; refused: it will not
  // answer for that table (not of its series), so it is not asked again for a while.
  void OnResent(const std::string& logger, const std::string& table, std::int64_t from,
                std::int64_t to, const std::vector<std::int64_t>& absent, bool refused,
                Clock::time_point now);
  // The requests to send now.
  std::vector<ResendRequest> Due(Clock::time_point now, const StoredNs& stored);

  // Whether N of a logger's table lay in a range asked for (of the last few per table).
  bool Asked(const std::string& logger, const std::string& table, std::int64_t n) const;

  // Whether every table a logger has told of is complete as far as known (for tests, status).
  bool Outstanding(const std::string& logger) const;

 private:
  struct Table {
    TableState state;
    std::int64_t doneUpTo = 0;  // every N up to here is stored or absent
    std::set<std::int64_t> absent;
    std::optional<Clock::time_point> refusedUntil;
    std::map<std::int64_t, std::int64_t> asked;  // from -> to of the requests sent
  };
  static constexpr std::int64_t kLargestN = 99999;
  static constexpr std::size_t kAskedKept = 64;
  struct Gap {
    std::string table;
    std::int64_t from = 0, to = 0;
    Clock::time_point since;
  };
  struct Logger {
    std::map<std::string, Table> tables;
    std::optional<ResendRequest> outstanding;
    Clock::time_point sentAt;
    std::chrono::milliseconds pause{0};
    Clock::time_point nextAllowed;
    std::optional<Gap> seen;
  };
  std::optional<Gap> FirstGap(const std::string& name, Logger& logger, Clock::time_point now,
                              const StoredNs& stored);

  Timing timing_;
  std::map<std::string, Logger> loggers_;
};

}  // namespace ionlog::collector
