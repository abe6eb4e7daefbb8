// What a client publishes to the collector: any bytes, read as a result, an alarm, a retained
// state and a resend reply. What is taken is within what a table can hold, and goes on to the
// statements (on a fake connection) as valid UTF-8 without NUL, one COPY line of every column
// per row; a state taken asks only for N a table can have.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "broker/utf8.h"
#include "collector/database.h"
#include "collector/message_check.h"
#include "collector/resend_planner.h"
#include "fuzz/fuzz_files.h"

namespace {

using namespace ionlog::collector;

// Each COPY line must carry one field per column, that is kColumns - 1 = 22 tabs.
constexpr std::size_t kColumns = 23;

// Checks every value the database code sends, and reports as many stored rows as the last COPY
// carried.
class FakeConnection : public Connection {
 public:
  SqlReply Exec(const std::string& sql, const std::vector<SqlParam>& params) override {
    for (const SqlParam& p : params) {
      // A null parameter stands for SQL NULL and carries no text to check.
      if (!p) continue;
      FUZZ_CHECK(p->find('\0') == std::string::npos);
      FUZZ_CHECK(ionlog::broker::IsValidUtf8(*p));
    }
    SqlReply reply;
    reply.ok = true;
    if (sql.find("RETURNING source, n") != std::string::npos) {
      // One returned row per copied line lets StoreResults count its rows as it would against a
      // real server.
      for (std::size_t i = 0; i < copied; ++i) reply.rows.push_back({"lab/m1", "T.DBF", "1"});
    }
    return reply;
  }
  SqlReply CopyIn(const std::string&, const std::string& data) override {
    FUZZ_CHECK(data.find('\0') == std::string::npos);
    FUZZ_CHECK(ionlog::broker::IsValidUtf8(data));
    // The count is reset for each COPY, so a reply only reflects the latest block.
    copied = 0;
    std::size_t tabs = 0;
    for (const char c : data) {
      if (c == '\t') ++tabs;
      if (c == '\n') {
        // The tab count is checked at each line end and then restarted, so every row is held to
        // the same number of columns.
        FUZZ_CHECK(tabs == kColumns - 1);
        tabs = 0;
        ++copied;
      }
    }
    // The last row must also be closed by a newline; an empty COPY fails this check.
    FUZZ_CHECK(!data.empty() && data.back() == '\n');
    SqlReply reply;
    reply.ok = true;
    return reply;
  }
  std::size_t copied = 0;
};

// An absent text is accepted, because it becomes NULL rather than text.
bool Text(const std::optional<std::string>& text) {
  return !text || (text->find('\0') == std::string::npos && ionlog::broker::IsValidUtf8(*text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string payload(reinterpret_cast<const char*>(data), size);
  Database db(std::make_unique<FakeConnection>());
  const Received message{"lab/m1", payload, 1.8e9};
  std::string problem;
  if (auto row = CheckResult(payload, problem)) {
    FUZZ_CHECK(problem.empty());
    FUZZ_CHECK(row->n >= kMinN && row->n <= kMaxN);
    FUZZ_CHECK(!row->time || IsIsoTime(*row->time));
    for (const auto& text : {row->table, row->keyValue, row->keyUnit, row->keyT, row->keyDate,
                             row->keyTime, row->keyNnote}) {
      FUZZ_CHECK(Text(text));
    }
    const StoreCount count = db.StoreResults({{message, *row}});
    // Exactly one of the three counts rises for the single result.
    FUZZ_CHECK(count.inserted + count.repeated + count.rejected == 1);
  } else {
    FUZZ_CHECK(!problem.empty());
    // A refused payload is still stored as a rejection, so its reason and bytes also pass through
    // the parameter checks.
    db.Reject(message, "result", problem);
  }
  problem.clear();
  if (auto alarm = CheckAlarm(payload, problem)) {
    FUZZ_CHECK(!alarm->n || (*alarm->n >= kMinN && *alarm->n <= kMaxN));
    db.StoreAlarms({{message, *alarm}});
  }
  ResendPlanner planner;
  // A fixed start time keeps the planner's timing the same on every run of an input.
  const auto t = ResendPlanner::Clock::time_point();
  problem.clear();
  if (auto state = CheckState(payload, problem)) {
    for (const TableState& s : *state) {
      FUZZ_CHECK(s.rows == 0 || (s.firstN >= kMinN && s.firstN <= s.lastN && s.lastN <= kMaxN));
    }
    planner.OnState("lab/m1", *state);
    const auto stored = [&](const std::string& logger, const std::string& table, std::int64_t after,
                            std::int64_t upTo) { return db.StoredNs(logger, table, after, upTo); };
    // Asking each second for eight seconds lets delayed requests come due. Every requested range
    // must stay within the N that a table can have.
    for (int second = 0; second < 8; ++second) {
      for (const ResendRequest& r : planner.Due(t + std::chrono::seconds(second), stored)) {
        FUZZ_CHECK(r.from >= kMinN && r.from <= r.to && r.to <= kMaxN);
      }
    }
  }
  problem.clear();
  if (auto reply = CheckResent(payload, problem)) {
    FUZZ_CHECK(reply->from >= kMinN && reply->from <= reply->to && reply->to <= kMaxN);
    // The same planner that saw the state takes the reply, so a reply can meet requests it
    // planned.
    planner.OnResent("lab/m1", reply->table, reply->from, reply->to, reply->absent,
                     reply->refused, t);
  }
  return 0;
}
