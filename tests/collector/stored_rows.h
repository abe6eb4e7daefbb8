#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/postgres_server.h"

namespace ionlog::test {

// How the database's results differ from the loggers' tables, one line a row, empty when they
// are the same: tables maps each logger (its prefix) to its tables' rows as `ionlog-logger dump`
// prints them. Every row of the tables must be there once with every field equal: the key's and
// the other texts byte for byte, serial included; numbers and times as values. Rows of loggers
// not named in tables are not looked at.
inline std::vector<std::string> StoredRowsDiffer(
    const PostgresServer& pg, const std::map<std::string, std::vector<std::string>>& tables) {
  const auto literal = [](const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  };
  std::string values, loggers;
  for (const auto& [logger, lines] : tables) {
    loggers += (loggers.empty() ? "" : ", ") + literal(logger);
    for (const std::string& line : lines) {
      values += (values.empty() ? "" : ",\n") + std::string("(") + literal(logger) + ", " +
                literal(line) + "::jsonb)";
    }
  }
  if (values.empty()) values = "(NULL::text, NULL::jsonb)";
  const std::string sql = R"sql(
WITH e(logger, j) AS (VALUES )sql" + values + R"sql(),
     r AS (SELECT *, count(*) OVER (PARTITION BY logger, table_name, n, key_value, key_unit, key_t,
                                                 key_date, key_time, key_nnote) AS copies
             FROM results WHERE logger IN ()sql" + loggers + R"sql())
SELECT coalesce(e.logger, r.logger) || ' ' || coalesce(e.j->>'table', r.table_name) || ' N ' ||
       coalesce(e.j->>'n', r.n::text) || ': ' ||
       CASE WHEN e.j IS NULL THEN 'only in the database: ' || row_to_json(r)::text
            WHEN r.n IS NULL THEN 'not in the database: ' || e.j::text
            WHEN r.copies > 1 THEN 'in the database ' || r.copies || ' times'
            ELSE 'differs: ' || row_to_json(r)::text || ' against the table''s ' || e.j::text END
  FROM e FULL JOIN r
    ON r.logger = e.logger AND r.table_name = e.j->>'table' AND r.n = (e.j->>'n')::integer AND
       r.key_value = e.j->'key'->>'value' AND r.key_unit = e.j->'key'->>'unit' AND
       r.key_t = e.j->'key'->>'t' AND r.key_date = e.j->'key'->>'date' AND
       r.key_time = e.j->'key'->>'time' AND r.key_nnote = e.j->'key'->>'nnote'
 WHERE e.j IS NULL OR r.n IS NULL OR r.copies > 1
    OR r.serial IS DISTINCT FROM e.j->>'serial'
    OR r.device IS DISTINCT FROM (e.j->>'device')::integer
    OR r.mode IS DISTINCT FROM (e.j->>'mode')::integer
    OR r.channel IS DISTINCT FROM (e.j->>'channel')::integer
    OR r.unit IS DISTINCT FROM e.j->>'unit'
    OR r.ion IS DISTINCT FROM e.j->>'ion'
    OR r.value IS DISTINCT FROM (e.j->>'value')::numeric
    OR r.value_text IS DISTINCT FROM e.j->>'value_text'
    OR r.temperature IS DISTINCT FROM (e.j->>'temperature')::numeric
    OR r.time IS DISTINCT FROM (e.j->>'time')::timestamptz
    OR r.notebook_entry IS DISTINCT FROM (e.j->>'notebook_entry')::numeric
    OR r.note IS DISTINCT FROM e.j->>'note'
 ORDER BY 1)sql";
  return pg.Query(sql);
}

}  // namespace ionlog::test
