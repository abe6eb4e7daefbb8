/*
 * Answers subscribers about one series of tables. StateIfDue summarises each table's rows as JSON.
 * Request vets resend requests and queues them. NextResend turns the front request into row
 * messages and a closing "resent" reply, at a limited rate. Series is rebuilt from head_ and live_
 * on each use, and tables are named by bare file name. Refusals wait in replies_ until the next
 * NextResend.
 */
#include "broker/series_replies.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "broker/table_rows.h"
#include "table/path_text.h"
#include "table/table_commands.h"

namespace ionlog::broker {
namespace {

using nlohmann::json;

// The largest N a request may name; Request refuses any from or to above it.
constexpr std::int64_t kHighestN = 99999;

// Compact JSON. The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void SeriesReplies::SetHead(const std::filesystem::path& head) {
  head_ = head;
}

void SeriesReplies::SetLive(const std::filesystem::path& live) {
  live_ = live;
  // The first table seen starts the series.
  if (head_.empty()) {
    head_ = live;
    return;
  }
  // A table of another series (the window opened another file): its series is answered now.
  const auto series = Series();
  if (std::find(series.begin(), series.end(), live) == series.end()) head_ = live;
}

// Drops the counts StateIfDue kept for table, so its next look counts it afresh.
void SeriesReplies::Invalidate(const std::filesystem::path& table) {
  counted_.erase(table);
}

// The head's series, plus the live table when that series does not list it.
std::vector<std::filesystem::path> SeriesReplies::Series() const {
  if (head_.empty()) return {};
  std::vector<std::filesystem::path> series = table::SeriesTables(head_);
  if (!live_.empty() && std::find(series.begin(), series.end(), live_) == series.end()) {
    series.push_back(live_);
  }
  return series;
}

void SeriesReplies::Refuse(const std::string& table, std::int64_t from, std::int64_t to,
                           const std::string& reason) {
  replies_.push_back(
      {"resent", Dump(json{{"table", table}, {"from", from}, {"to", to}, {"error", reason}})});
}

// Token bucket refilled at kRequestsPerMinute up to kRequestBurst; at 6 per minute, 5 s since the
// last request adds 0.5 token. The first call only sets the time.
void SeriesReplies::Request(std::string_view payload, Clock::time_point now) {
  if (requestTokensAt_) {
    const double seconds = std::chrono::duration<double>(now - *requestTokensAt_).count();
    requestTokens_ = std::min<double>(kRequestBurst,
                                      requestTokens_ + seconds * kRequestsPerMinute / 60.0);
  }
  requestTokensAt_ = now;
  // Nothing of a dropped request is kept or sent back: a flood costs a count.
  if (payload.size() > kMaxRequest || requestTokens_ < 1 || replies_.size() >= kMaxReplies) {
    ++dropped_;
    return;
  }
  requestTokens_ -= 1;
  // The token is already spent, so a malformed request still costs one. Parsing without exceptions
  // yields a discarded value, which is not an object.
  const json request = json::parse(payload, nullptr, false);
  if (!request.is_object() || !request.contains("table") || !request["table"].is_string()) {
    Refuse("", 0, 0, "a request names a table: {\"table\":NAME,\"from\":N,\"to\":N}");
    return;
  }
  const std::string table = request["table"].get<std::string>();
  const auto number = [&](const char* name) -> std::optional<std::int64_t> {
    const auto it = request.find(name);
    if (it == request.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  const std::optional<std::int64_t> from = number("from"), to = number("to");
  // From 5 to 3 is refused. From 1 to 99999 passes and is clipped to kMaxRange rows below.
  if (!from || !to || *from < 1 || *to < *from || *to > kHighestN) {
    Refuse(table, from.value_or(0), to.value_or(0),
           "from and to are N from 1 to 99999, from not after to");
    return;
  }
  // Only a table of this series, by its bare file name: no path reaches another file.
  bool ours = table.find_first_of("/\\") == std::string::npos && table != "." && table != "..";
  if (ours) {
    ours = false;
    for (const auto& path : Series()) ours = ours || table::PathText(path.filename()) == table;
  }
  if (!ours) {
    Refuse(table, *from, *to, "not a table of this logger's series");
    return;
  }
  if (waiting_.size() >= kMaxWaiting) {
    Refuse(table, *from, *to, "too many requests waiting; ask again later");
    return;
  }
  Answer answer;
  answer.table = table;
  answer.from = *from;
  // Were kMaxRange 100, from 10 to 500 would answer 10 to 109.
  answer.to = std::min(*to, *from + kMaxRange - 1);
  waiting_.push_back(std::move(answer));
}

// Reads the whole table once. It keeps the record numbers of undeleted rows whose N is in range,
// and lists each N in range with no row as absent. A table that has left the series leaves path
// empty, so every N is absent.
void SeriesReplies::Start(Answer& answer) {
  answer.started = true;
  std::filesystem::path path;
  for (const auto& p : Series()) {
    if (table::PathText(p.filename()) == answer.table) path = p;
  }
  std::set<std::int64_t> present;
  if (!path.empty()) {
    TableRows rows(path);
    const std::size_t length = rows.RecordLength();
    std::string buffer;
    for (std::uint32_t first = 1; first <= rows.Count();) {
      const std::uint32_t chunk = std::min(rows.RecordsPerChunk(), rows.Count() - first + 1);
      rows.Read(first, chunk, buffer);
      for (std::uint32_t i = 0; i < chunk; ++i) {
        const std::string_view record = std::string_view(buffer).substr(i * length, length);
        if (TableRows::Deleted(record)) continue;
        const std::int64_t n = rows.RowOf(record).n;
        if (n < answer.from || n > answer.to) continue;
        answer.records.push_back(first + i);
        present.insert(n);
      }
      first += chunk;
    }
  }
  for (std::int64_t n = answer.from; n <= answer.to; ++n) {
    if (!present.contains(n)) answer.absent.push_back(n);
  }
}

// Refusals queued since the last call go out first. Then the front request's rows go out while
// tokens last. When tokens run out it stops there, so requests are answered in arrival order.
std::vector<SeriesReplies::Message> SeriesReplies::NextResend(Clock::time_point now) {
  std::vector<Message> out;
  out.swap(replies_);
  if (tokensAt_) {
    const double seconds = std::chrono::duration<double>(now - *tokensAt_).count();
    tokens_ = std::min<double>(kBurst, tokens_ + seconds * kResendPerMinute / 60.0);
  }
  tokensAt_ = now;
  while (!waiting_.empty()) {
    Answer& answer = waiting_.front();
    try {
      if (!answer.started) Start(answer);
      std::filesystem::path path;
      for (const auto& p : Series()) {
        if (table::PathText(p.filename()) == answer.table) path = p;
      }
      if (answer.next < answer.records.size()) {
        TableRows rows(path);
        std::string buffer;
        while (answer.next < answer.records.size() && tokens_ >= 1) {
          const std::uint32_t record = answer.records[answer.next++];
          // The table may have shrunk or had rows deleted since Start. Such records are skipped,
          // not reported absent.
          if (record > rows.Count()) continue;
          rows.Read(record, 1, buffer);
          if (TableRows::Deleted(buffer)) continue;
          out.push_back({"result", payload_(rows, buffer)});
          tokens_ -= 1;
        }
      }
    } catch (const std::exception& e) {
      Refuse(answer.table, answer.from, answer.to, std::string("the table cannot be read: ") + e.what());
      out.insert(out.end(), replies_.begin(), replies_.end());
      replies_.clear();
      waiting_.pop_front();
      continue;
    }
    if (answer.next < answer.records.size()) break;  // the rest when the rate allows
    out.push_back({"resent", Dump(json{{"table", answer.table},
                                       {"from", answer.from},
                                       {"to", answer.to},
                                       {"absent", answer.absent}})});
    waiting_.pop_front();
  }
  return out;
}

// Counts incrementally. For each table it remembers the records already counted and reads only the
// newer ones. The text is built at most once a second unless forced.
std::optional<std::string> SeriesReplies::StateIfDue(Clock::time_point now, bool force) {
  if (!force && now - stateAt_ < std::chrono::seconds(1)) return std::nullopt;
  json state = json::array();
  for (const auto& path : Series()) {
    Counted& c = counted_[path];
    try {
      TableRows rows(path);
      // Fewer records than counted means the table was renumbered, so counting starts over.
      if (rows.Count() < c.records) c = {};
      const std::size_t length = rows.RecordLength();
      std::string buffer;
      for (std::uint32_t first = c.records + 1; first <= rows.Count();) {
        const std::uint32_t chunk = std::min(rows.RecordsPerChunk(), rows.Count() - first + 1);
        rows.Read(first, chunk, buffer);
        for (std::uint32_t i = 0; i < chunk; ++i) {
          const std::string_view record = std::string_view(buffer).substr(i * length, length);
          if (TableRows::Deleted(record)) continue;
          const std::int64_t n = rows.RowOf(record).n;
          // first_n is the N of the first undeleted row in record order, last_n that of the
          // latest.
          if (c.rows++ == 0) c.firstN = n;
          c.lastN = n;
        }
        first += chunk;
      }
      c.records = rows.Count();
    } catch (const std::exception&) {
      // Such a table is left out of this state.
      continue;  // a table being replaced: told at the next look
    }
    json entry = {{"table", table::PathText(path.filename())}, {"rows", c.rows}};
    entry["first_n"] = c.rows > 0 ? json(c.firstN) : json(nullptr);
    entry["last_n"] = c.rows > 0 ? json(c.lastN) : json(nullptr);
    state.push_back(entry);
  }
  const std::string text = Dump(state);
  // An unchanged text is not sent again, and stateAt_ stays as it was.
  if (!force && text == lastState_) return std::nullopt;
  lastState_ = text;
  stateAt_ = now;
  return text;
}

}  // namespace ionlog::broker
