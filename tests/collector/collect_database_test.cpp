/*
 * Checks how the collector vets incoming broker messages and how it stores them in PostgreSQL.
 * CheckResult turns a result payload into a ResultRow or names why it is refused. CheckState,
 * CheckResent and ValidPrefix do the same for state payloads, resend replies and topic prefixes,
 * and Printable makes raw bytes showable. The database test builds a version 1 schema by hand,
 * lets Database bring it to version 2, then stores results through the migrated tables.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "collector/database.h"
#include "collector/message_check.h"
#include "tests/support/postgres_server.h"

namespace ionlog::collector {
namespace {

using test::PostgresServer;

// A result as loggers publish it, with its key fields.
std::string Result(const std::string& changes = "") {
  // changes goes after the fields it repeats and before key; the cases expect the later, repeated
  // value to be the one checked.
  return R"({"n":7,"device":3,"mode":1,"channel":1,"unit":"pH","ion":"H⁺","value":7.00,)"
         R"("value_text":"7.00","temperature":21.96,"time":"2026-12-17T14:00:07+03:00",)"
         R"("notebook_entry":null,"note":"","table":"DATA.DBF","serial":"12345",)" +
         changes +
         R"("key":{"value":"7.00","unit":"pH","t":"21.96 °C","date":"17.12.26","time":"14:00:07","nnote":""}})";
}

TEST(MessageCheckTest, ResultsAreTakenOrRefusedWithTheReason) {
  struct Case {
    std::string payload;
    const char* problem;  // empty: taken
  };
  // A 250-character note and a non-ASCII unit are taken, so the 25-character limit binds unit but
  // not note. Times must be real: 2026 has no 29 February, 24:00 is refused even on the 2028 leap
  // day, and fractional seconds with Z pass. 1e999 overflows a double and fails as JSON.
  const Case cases[] = {
      {Result(), ""},
      {Result(R"("unit":"мВ","note":")" + std::string(250, 'z') + R"(",)"), ""},
      {"\xff\xfe", "not JSON in UTF-8"},
      {Result() + std::string(1, '\0'), "a NUL byte"},
      {Result() + " {}", "something after it"},
      {R"({"n":7,"table":"\u0000"})", "a NUL in a text"},
      {R"({"n":7,"table":"A\ud800"})", "not JSON in UTF-8"},
      {"[" + std::string(100, '[') + std::string(101, ']'), "nested too deep"},
      {"[1]", "not a JSON object"},
      {Result(R"("time":"yesterday",)"), "\"time\" is no real date and time"},
      {Result(R"("time":"2026-02-29T10:00:00+03:00",)"), "\"time\" is no real date and time"},
      {Result(R"("time":"2028-02-29T24:00:00+03:00",)"), "\"time\" is no real date and time"},
      {Result(R"("time":"2028-02-29T23:59:59.5Z",)"), ""},
      {Result(R"("n":100000,)"), "\"n\" is not within 1..99999"},
      {Result(R"("n":0,)"), "\"n\" is not within 1..99999"},
      {Result(R"("n":18446744073709551615,)"), "\"n\" is not within 1..99999"},
      {Result(R"("n":7.5,)"), "\"n\" is not a whole number"},
      {Result(R"("n":"7",)"), "\"n\" is not a whole number"},
      {Result(R"("device":1099511627776,)"), "\"device\" is not within -9999..99999"},
      {Result(R"("value":"7",)"), "\"value\" is not a number"},
      {Result(R"("value":1e999,)"), "not JSON"},
      {Result(R"("unit":")" + std::string(26, 'u') + R"(",)"),
       "\"unit\" is longer than 25 characters"},
      {Result(R"("table":"",)"), "\"table\" is empty"},
      {Result(R"("serial":7,)"), "\"serial\" is not a text"},
      {R"({"n":7,"table":"DATA.DBF","key":{"value":")" + std::string(200 * 1024, '7') +
           R"(","unit":"","t":"","date":"","time":"","nnote":""}})",
       "key: \"value\" is longer than 25 characters"},
      {R"({"n":7,"table":"DATA.DBF","key":{"value":"1","unit":"","t":"","date":"","time":""}})",
       "key: \"nnote\" is missing"},
      {R"({"n":7,"table":"DATA.DBF"})", "no \"key\""},
  };
  for (const Case& c : cases) {
    // Traces only the first 60 and last 150 characters so the 200 KiB payload does not flood the
    // output.
    SCOPED_TRACE(c.payload.substr(0, 60) + " ... " + c.payload.substr(c.payload.size() > 150 ? c.payload.size() - 150 : 0));
    std::string problem;
    const std::optional<ResultRow> row = CheckResult(c.payload, problem);
    EXPECT_EQ(row.has_value(), std::string(c.problem).empty());
    // For a taken case c.problem is empty and find of an empty string returns 0, so only refusals
    // have their reason checked.
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
  // Numbers go on as written: the digits a meter showed are kept.
  std::string problem;
  // Numbers keep their text as written: 7.00 stays "7.00" rather than 7, and the key's t keeps its
  // unit.
  const ResultRow row = *CheckResult(Result(), problem);
  EXPECT_EQ(row.value, "7.00");
  EXPECT_EQ(row.temperature, "21.96");
  EXPECT_EQ(row.keyT, "21.96 °C");
  EXPECT_EQ(row.notebookEntry, std::nullopt);
}

TEST(MessageCheckTest, StatesRepliesAndPrefixesWithinWhatATableCanHold) {
  struct Case {
    std::string payload;
    bool taken;
  };
  // A state is an array of table entries or a single object, and rows 0 with null first_n and
  // last_n is taken. A state is refused when last_n is past 99999, first_n is after last_n, rows
  // exceeds the span (50 rows within N 1..5), or fields are missing.
  const Case states[] = {
      {R"([{"table":"DATA.DBF","rows":149,"first_n":1,"last_n":150}])", true},
      {R"([{"table":"DATA.DBF","rows":0,"first_n":null,"last_n":null}])", true},
      {R"({"table":"DATA.DBF","rows":1,"first_n":5,"last_n":5})", true},
      {R"([{"table":"DATA.DBF","rows":5,"first_n":1,"last_n":1099511627776}])", false},
      {R"([{"table":"DATA.DBF","rows":5,"first_n":-9223372036854775808,"last_n":5}])", false},
      {R"([{"table":"DATA.DBF","rows":5,"first_n":9,"last_n":5}])", false},
      {R"([{"table":"DATA.DBF","rows":50,"first_n":1,"last_n":5}])", false},
      {R"([{"table":"DATA.DBF","rows":5}])", false},
      {R"([{"rows":0}])", false},
      {R"("state")", false},
  };
  for (const Case& c : states) {
    SCOPED_TRACE(c.payload);
    std::string problem;
    EXPECT_EQ(CheckState(c.payload, problem).has_value(), c.taken) << problem;
  }
  // A reply carries absent or error; absent N outside from..to, a to beyond the N range, or from
  // after to is refused.
  const Case replies[] = {
      {R"({"table":"DATA.DBF","from":11,"to":13,"absent":[12]})", true},
      {R"({"table":"DATA.DBF","from":11,"to":13,"error":"not of this series"})", true},
      {R"({"table":"DATA.DBF","from":11,"to":13,"absent":[14]})", false},
      {R"({"table":"DATA.DBF","from":1,"to":9223372036854775807})", false},
      {R"({"table":"DATA.DBF","from":13,"to":11})", false},
  };
  for (const Case& c : replies) {
    SCOPED_TRACE(c.payload);
    std::string problem;
    EXPECT_EQ(CheckResent(c.payload, problem).has_value(), c.taken) << problem;
  }
  // A prefix may hold non-ASCII letters and spaces. It is refused when empty, with an empty level
  // or a leading slash, with a wildcard, a control character or bytes that are not UTF-8, or at
  // 513 bytes.
  for (const char* good : {"lab/m1", "m1", "лаборатория/pH-метр 1"}) EXPECT_TRUE(ValidPrefix(good));
  for (const std::string& bad :
       {std::string(""), std::string("lab//m1"), std::string("/m1"), std::string("lab/+"),
        std::string("lab/\x01"), std::string("lab/\xff"), std::string(513, 'x')}) {
    EXPECT_FALSE(ValidPrefix(bad)) << bad;
  }
  // The invalid byte and the NUL each become the same three-byte sequence, and the bytes around
  // them stay.
  EXPECT_EQ(Printable(std::string("a\xff\0b", 4)), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
}

// The schema as the first collectors made it, written out here: a database of theirs must come
// through the migration with every row.
constexpr const char* kVersion1 = R"sql(
CREATE TABLE ionlog_schema (version integer NOT NULL);
INSERT INTO ionlog_schema VALUES (1);
CREATE TABLE results (
  logger text NOT NULL, table_name text NOT NULL, n integer NOT NULL, key_value text NOT NULL,
  key_unit text NOT NULL, key_t text NOT NULL, key_date text NOT NULL, key_time text NOT NULL,
  key_nnote text NOT NULL, serial text, device integer, mode integer, channel integer,
  unit text, ion text, value numeric, value_text text, temperature numeric, time timestamptz,
  notebook_entry numeric, note text, received timestamptz NOT NULL,
  CONSTRAINT results_once UNIQUE (logger, table_name, n, key_value, key_unit, key_t, key_date,
                                  key_time, key_nnote));
CREATE TABLE alarms (
  logger text NOT NULL, table_name text, n integer, unit text, channel integer, text text,
  time timestamptz, payload jsonb NOT NULL, received timestamptz NOT NULL);
CREATE UNIQUE INDEX alarms_once ON alarms (logger, md5(payload::text));
CREATE TABLE rejected (
  logger text NOT NULL, topic_leaf text NOT NULL, payload text NOT NULL, reason text NOT NULL,
  received timestamptz NOT NULL);
CREATE VIEW latest_readings AS
  SELECT DISTINCT ON (logger, unit, channel)
         logger, serial, device, unit, channel, ion, value, temperature, time, table_name, n
    FROM results ORDER BY logger, unit, channel, time DESC NULLS LAST, received DESC;
CREATE VIEW hourly_readings AS
  SELECT logger, serial, unit, channel, date_trunc('hour', time) AS hour, count(*) AS readings,
         avg(value) AS mean_value, min(value) AS min_value, max(value) AS max_value,
         avg(temperature) AS mean_temperature
    FROM results WHERE time IS NOT NULL
   GROUP BY logger, serial, unit, channel, date_trunc('hour', time);
INSERT INTO results VALUES
  ('lab/m1', 'DATA.DBF', 1, '7.00', 'pH', '21.96 °C', '17.12.26', '14:00:01', '', '12345',
   3, 1, 1, 'pH', 'H⁺', 7.00, '7.00', 21.96, '2026-12-17T14:00:01+03:00', NULL, '',
   '2026-12-17 11:00:02+00'),
  ('lab/m1', 'DATA.DBF', 2, '7.01', 'pH', '21.96 °C', '17.12.26', '14:00:02', '', NULL,
   3, 1, 1, 'pH', 'H⁺', 7.01, '7.01', 21.96, NULL, NULL, 'проба', '2026-12-17 11:00:03+00'),
  ('lab/m1', 'DATA.DBF', 2, '7.01', 'pH', '21.96 °C', '17.12.26', '15:00:00', '12', '12345',
   3, 1, 1, 'pH', 'H⁺', 7.01, '7.01', 21.96, NULL, 12, '', '2026-12-17 12:00:00+00'),
  ('lab/m2', 'ЖУРНАЛ.DBF', 1, '-120.5', 'мВ', '22.10 °C', '17.12.26', '14:00:01', '', '777',
   4, 2, 2, 'мВ', 'Na⁺', -120.5, '-120.5', 22.10, '2026-12-17T14:00:01+03:00', NULL, '',
   '2026-12-17 11:00:04+00');
INSERT INTO alarms VALUES ('lab/m1', 'DATA.DBF', 2, 'pH', 1, 'pH 7.01 > 7.00',
  '2026-12-17T14:00:02+03:00', '{"text":"pH 7.01 > 7.00"}', '2026-12-17 11:00:03+00');
INSERT INTO rejected VALUES ('lab/m1', 'result', '{"n":', 'not JSON', '2026-12-17 11:00:05+00'),
  ('lab/m1', 'result', '{"n":', 'not JSON', '2026-12-17 11:00:06+00');
)sql";

// Skipped when no PostgreSQL server can be started. The four results include two rows with N 2
// that differ only in key_time and key_nnote, which the unique key allows. The two identical
// rejected rows have no unique constraint, so both must survive.
TEST(DatabaseTest, VersionOneComesToVersionTwoWithEveryRow) {
  std::unique_ptr<PostgresServer> pg;
  try {
    pg = std::make_unique<PostgresServer>();
  } catch (const test::PostgresUnavailable& e) {
    GTEST_SKIP() << e.what();
  }
  pg->Query(kVersion1);
  const std::string everything = "SELECT * FROM results ORDER BY logger, table_name, n, key_time";
  const std::vector<std::string> before = pg->Query(everything);
  ASSERT_EQ(before.size(), 4u);
  // Opening the database runs the migration; every results row must come back unchanged, in the
  // same order.
  Database db(pg->ConnInfo(), "test");
  EXPECT_EQ(pg->Query("SELECT version FROM ionlog_schema"), std::vector<std::string>{"2"});
  EXPECT_EQ(pg->Query(everything), before);
  EXPECT_EQ(pg->Query("SELECT count(*) FROM alarms"), std::vector<std::string>{"1"});
  // encode takes bytes, so this reads the rejected payloads back as hex beside their reason.
  EXPECT_EQ(pg->Query("SELECT encode(payload, 'hex'), reason FROM rejected"),
            (std::vector<std::string>{"7b226e223a|not JSON", "7b226e223a|not JSON"}));
  // For lab/m1, N 1 is latest because its N 2 rows have no time, and NULLS LAST orders them after
  // it.
  EXPECT_EQ(pg->Query("SELECT logger, n FROM latest_readings ORDER BY 1"),
            (std::vector<std::string>{"lab/m1|1", "lab/m2|1"}));

  // The rows keep their identity: the same row again is a repeat, a new one goes in.
  auto result = [](const std::string& logger, const std::string& payload) {
    std::string problem;
    const std::optional<ResultRow> row = CheckResult(payload, problem);
    EXPECT_TRUE(row) << problem;
    // value_or keeps the lambda returning a row when the check fails, so the expectation above
    // reports the failure instead of a crash.
    return CheckedResult{{logger, payload, 1.8e9}, row.value_or(ResultRow{})};
  };
  const std::string m2 =
      R"({"n":1,"table":"ЖУРНАЛ.DBF","value":-120.5,"unit":"мВ","key":{"value":"-120.5",)"
      R"("unit":"мВ","t":"22.10 °C","date":"17.12.26","time":"14:00:01","nnote":""}})";
  std::string m1 = Result();
  m1.replace(m1.find(R"("n":7)"), 5, R"("n":3)");
  // The lab/m2 row repeats the stored N 1 exactly in logger, table and key, so it counts as
  // repeated; lab/m1 with N 3 is new and the only one listed as stored.
  const StoreCount count = db.StoreResults({result("lab/m2", m2), result("lab/m1", m1)});
  EXPECT_EQ(count.inserted, 1u);
  EXPECT_EQ(count.repeated, 1u);
  ASSERT_EQ(count.stored.size(), 1u);
  EXPECT_EQ(count.stored[0].logger + " " + count.stored[0].table, "lab/m1 DATA.DBF");
  // value shows 7.00, not 7: the numeric column kept the written scale.
  EXPECT_EQ(pg->Query("SELECT value, value_text FROM results WHERE logger = 'lab/m1' AND n = 3"),
            std::vector<std::string>{"7.00|7.00"});
  // N 2 has two stored rows but is listed once, so lab/m1 gives 1, 2 and the new 3.
  EXPECT_EQ(db.StoredNs("lab/m1", "DATA.DBF", 0, 99999), (std::vector<std::int64_t>{1, 2, 3}));
  // A database that is at version 2 already is left as it is.
  pg->Query("INSERT INTO ionlog_schema VALUES (2)");
  // With a version 2 row present, opening again leaves the five results as they are.
  Database again(pg->ConnInfo(), "other");
  EXPECT_EQ(pg->Query("SELECT count(*) FROM results"), std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace ionlog::collector
