#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ionlog::broker {

class TableRows;

// What a publisher says of its table series besides the live rows: the retained PREFIX/state
// (per table of the series: rows, first and last N), and the answers to PREFIX/resend, a
// subscriber's request for the rows of one table by N range. The rows go again, read from the
// table, at most kResendPerMinute a minute, followed by a PREFIX/resent reply that lists the N
// of the range that the table does not hold, so that the subscriber stops asking for them.
// Only a bare file name of a table of the series is answered. Not thread-safe: the publishing
// thread uses it, with the time passed in.
class SeriesReplies {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kMaxRange = 500;      // N in one answer; more is cut to this
  static constexpr std::int64_t kResendPerMinute = 600;
  static constexpr std::int64_t kBurst = 50;          // rows sent again in one go at most
  static constexpr std::size_t kMaxWaiting = 8;       // requests waiting; more are refused

  struct Message {
    std::string leaf;  // "result" or "resent"
    std::string payload;
  };
  // Requests are anyone's on the broker: one larger than any request naming a table can be,
  // or beyond kRequestsPerMinute, is dropped unanswered and counted.
  static constexpr std::size_t kMaxRequest = 1024;
  static constexpr std::int64_t kRequestsPerMinute = 120;
  static constexpr std::int64_t kRequestBurst = 20;
  static constexpr std::size_t kMaxReplies = 32;  // refusals waiting to be sent

  // The payload of one stored record of a table, as the live rows are published.
  using Payload = std::function<std::string(const TableRows& rows, std::string_view record)>;

  // Inline: a build without the MQTT client library holds one in its stand-in publisher.
  explicit SeriesReplies(Payload payload) : payload_(std::move(payload)) {}

  // The series begins at head (the logger's --table); the table stored in now is live.
  void SetHead(const std::filesystem::path& head);
  void SetLive(const std::filesystem::path& live);
  // A table's records were renumbered (a delete packed it): counted again.
  void Invalidate(const std::filesystem::path& table);

  // A PREFIX/resend message arriving at now. A request that cannot be answered gets its reply
  // (with "error") at once, through NextResend, unless it is dropped (see kMaxRequest).
  void Request(std::string_view payload, Clock::time_point now = Clock::now());
  // Requests dropped unanswered so far: too large, or too many.
  std::uint64_t Dropped() const { return dropped_; }
  // The retained state text when it changed and the last one is at least a second old (or
  // force: a new connection, where a broker restarted without persistence forgot it).
  std::optional<std::string> StateIfDue(Clock::time_point now, bool force);
  // The messages of the resend answers due now, within the rate.
  std::vector<Message> NextResend(Clock::time_point now);
  bool ResendWaiting() const { return !waiting_.empty() || !replies_.empty(); }

 private:
  struct Counted {
    std::uint32_t records = 0;  // records looked at
    std::int64_t rows = 0, firstN = 0, lastN = 0;
  };
  struct Answer {
    std::string table;
    std::int64_t from = 0, to = 0;
    bool started = false;
    std::vector<std::uint32_t> records;  // to send, in table order
    std::size_t next = 0;
    std::vector<std::int64_t> absent;
  };
  std::vector<std::filesystem::path> Series() const;
  void Refuse(const std::string& table, std::int64_t from, std::int64_t to,
              const std::string& reason);
  void Start(Answer& answer);

  Payload payload_;
  std::filesystem::path head_, live_;
  std::map<std::filesystem::path, Counted> counted_;
  std::deque<Answer> waiting_;
  std::vector<Message> replies_;  // refusals, sent first
  std::string lastState_;
  Clock::time_point stateAt_;
  double tokens_ = kBurst;
  std::optional<Clock::time_point> tokensAt_;
  double requestTokens_ = kRequestBurst;
  std::optional<Clock::time_point> requestTokensAt_;
  std::uint64_t dropped_ = 0;
};

}  // namespace ionlog::broker
