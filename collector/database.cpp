/*
 * Stores checked logger messages in PostgreSQL through libpq, one connection per Database. The
 * constructor connects and takes a session advisory lock keyed by the client id, so a second
 * collector with that id is refused. It then creates the schema or checks its version inside a
 * transaction that holds a second, transaction-scoped lock. Store sends a whole batch as one JSON
 * array parameter to an INSERT ... SELECT over jsonb_array_elements. Only when the server refuses
 * that batch does it retry row by row under savepoints, moving refused rows into rejected.
 * Repeated rows are absorbed by the unique keys and ON CONFLICT DO NOTHING.
 */
#include "collector/database.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

namespace ionlog::collector {
namespace {

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Every table, view and role a collector needs; run once, in one transaction, on a database
// without them. The unique key is what makes a redelivered or resent row a no-op: the logger's
// prefix, its table file and the row's N and key fields as the table stores them (the serial
// number may be null, so it is a column only).
constexpr const char* kSchema = R"sql(
CREATE TABLE ionlog_schema (version integer NOT NULL);
INSERT INTO ionlog_schema VALUES (1);
CREATE TABLE results (
  logger text NOT NULL,
  table_name text NOT NULL,
  n integer NOT NULL,
  key_value text NOT NULL,
  key_unit text NOT NULL,
  key_t text NOT NULL,
  key_date text NOT NULL,
  key_time text NOT NULL,
  key_nnote text NOT NULL,
  serial text,
  device integer,
  mode integer,
  channel integer,
  unit text,
  ion text,
  value numeric,
  value_text text,
  temperature numeric,
  time timestamptz,
  notebook_entry numeric,
  note text,
  received timestamptz NOT NULL,
  CONSTRAINT results_once UNIQUE (logger, table_name, n, key_value, key_unit, key_t, key_date,
                                  key_time, key_nnote)
);
CREATE TABLE alarms (
  logger text NOT NULL,
  table_name text,
  n integer,
  unit text,
  channel integer,
  text text,
  time timestamptz,
  payload jsonb NOT NULL,
  received timestamptz NOT NULL
);
CREATE UNIQUE INDEX alarms_once ON alarms (logger, md5(payload::text));
-- Messages that were no result the collector could store, with the reason.
CREATE TABLE rejected (
  logger text NOT NULL,
  topic_leaf text NOT NULL,
  payload text NOT NULL,
  reason text NOT NULL,
  received timestamptz NOT NULL
);
CREATE VIEW latest_readings AS
  SELECT DISTINCT ON (logger, unit, channel)
         logger, serial, device, unit, channel, ion, value, temperature, time, table_name, n
    FROM results
   ORDER BY logger, unit, channel, time DESC NULLS LAST, received DESC;
CREATE VIEW hourly_readings AS
  SELECT logger, serial, unit, channel, date_trunc('hour', time) AS hour,
         count(*) AS readings, avg(value) AS mean_value, min(value) AS min_value,
         max(value) AS max_value, avg(temperature) AS mean_temperature
    FROM results
   WHERE time IS NOT NULL
   GROUP BY logger, serial, unit, channel, date_trunc('hour', time);
-- Dashboards log in as a role that is a member of ionlog_reader. A user that may not create
-- roles still gets its tables; the notice says what is missing.
DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'ionlog_reader') THEN
    CREATE ROLE ionlog_reader NOLOGIN;
  END IF;
  EXECUTE format('GRANT USAGE ON SCHEMA %I TO ionlog_reader', current_schema());
  GRANT SELECT ON results, alarms, rejected, latest_readings, hourly_readings TO ionlog_reader;
EXCEPTION WHEN insufficient_privilege THEN
  RAISE NOTICE 'role ionlog_reader not made (this user may not create roles)';
END
$$;
)sql";

// Each array element carries logger, received (seconds, turned into a timestamp by to_timestamp)
// and p, the published object; the LATERAL subqueries only name p and its key object. A missing
// JSON field reads as NULL, and a text that does not cast (a bad time or number) makes the whole
// statement fail, which Store then handles row by row.
constexpr const char* kInsertResults = R"sql(
INSERT INTO results (logger, table_name, n, key_value, key_unit, key_t, key_date, key_time,
                     key_nnote, serial, device, mode, channel, unit, ion, value, value_text,
                     temperature, time, notebook_entry, note, received)
SELECT e->>'logger', p->>'table', (p->>'n')::integer, k->>'value', k->>'unit', k->>'t',
       k->>'date', k->>'time', k->>'nnote', p->>'serial', (p->>'device')::integer,
       (p->>'mode')::integer, (p->>'channel')::integer, p->>'unit', p->>'ion',
       (p->>'value')::numeric, p->>'value_text', (p->>'temperature')::numeric,
       (p->>'time')::timestamptz, (p->>'notebook_entry')::numeric, p->>'note',
       to_timestamp((e->>'received')::double precision)
  FROM jsonb_array_elements($1::jsonb) AS e
       CROSS JOIN LATERAL (SELECT e->'p' AS p) AS row_payload
       CROSS JOIN LATERAL (SELECT p->'key' AS k) AS row_key
    ON CONFLICT DO NOTHING
)sql";

// The whole payload is kept as jsonb; the unique index on logger and the md5 of the payload's text
// makes a second identical alarm from the same logger a no-op under ON CONFLICT DO NOTHING.
constexpr const char* kInsertAlarms = R"sql(
INSERT INTO alarms (logger, table_name, n, unit, channel, text, time, payload, received)
SELECT e->>'logger', p->>'table', (p->>'n')::integer, p->>'unit', (p->>'channel')::integer,
       p->>'text', (p->>'time')::timestamptz, p, to_timestamp((e->>'received')::double precision)
  FROM jsonb_array_elements($1::jsonb) AS e
       CROSS JOIN LATERAL (SELECT e->'p' AS p) AS row_payload
    ON CONFLICT DO NOTHING
)sql";

// libpq messages end in a newline and may run over several lines: trailing newlines and spaces are
// stripped, then all from the first remaining newline is dropped, so "ERROR: x\nDETAIL: y\n"
// becomes "ERROR: x".
std::string ErrorOf(pg_conn* conn) {
  std::string text = PQerrorMessage(conn);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (const std::size_t at = text.find('\n'); at != std::string::npos) text.resize(at);
  return text;
}

}  // namespace

const char* SchemaSql() {
  return kSchema;
}

Database::Database(const std::string& conninfo, const std::string& clientId) {
  conn_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string reason = ErrorOf(conn_);
    // A constructor that throws gets no destructor call, so the connection must be finished here
    // before throwing.
    PQfinish(conn_);
    throw DatabaseError(reason);
  }
  // Notices (a role not made) are told like every other state.
  PQsetNoticeProcessor(
      conn_,
      [](void*, const char* message) { std::fprintf(stderr, "ionlog-collect: database: %s", message); },
      nullptr);
  // Every later failure in the constructor also finishes the connection before the exception
  // leaves.
  try {
    // The lock lives with this connection: a collector killed with -9 loses it at once, since
    // the server sees its socket close.
    const auto held = Query("SELECT pg_try_advisory_lock(hashtext('ionlog-collect'), hashtext($1))",
                            {clientId});
    // pg_try_advisory_lock answers "t" or "f" at once; "f" means another session holds the pair
    // made from the fixed name and this client id.
    if (held.empty() || held.front() != "t") {
      throw DatabaseRefusal("another collector with client id \"" + clientId +
                            "\" is using this database");
    }
    // The schema is touched only once the lock is held, so a refused collector changes nothing.
    CreateOrCheckSchema();
  } catch (...) {
    PQfinish(conn_);
    throw;
  }
}

Database::~Database() {
  PQfinish(conn_);
}

// Sends sql with text parameters and returns the first column of each row as text (libpq gives an
// empty string for NULL); a statement without rows gives an empty vector. Any status but tuples or
// command OK throws DatabaseError with the first line of the server's message, and Result frees
// the PGresult on every path.
std::vector<std::string> Database::Query(const std::string& sql,
                                         const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  Result result(PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0),
                &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) throw DatabaseError(ErrorOf(conn_));
  std::vector<std::string> rows;
  for (int i = 0; i < PQntuples(result.get()); ++i) rows.emplace_back(PQgetvalue(result.get(), i, 0));
  return rows;
}

// Runs in its own transaction; on any throw it is rolled back before rethrowing, so a half-made
// schema does not stay.
void Database::CreateOrCheckSchema() {
  Query("BEGIN", {});
  try {
    // Two collectors of different client ids starting at once make the schema once.
    Query("SELECT pg_advisory_xact_lock(hashtext('ionlog-collect schema'))", {});
    // to_regclass gives NULL for a missing table, so the comparison reads "f" and the schema is
    // made below.
    const auto exists = Query("SELECT to_regclass('ionlog_schema') IS NOT NULL", {});
    if (exists.front() == "t") {
      // coalesce turns an empty version table into 0, which matches no schema version and so is
      // refused.
      const auto version = Query("SELECT coalesce(max(version), 0) FROM ionlog_schema", {});
      if (std::stoi(version.front()) != kSchemaVersion) {
        throw DatabaseRefusal("the database's ionlog schema is version " + version.front() +
                              "; this collector knows version " + std::to_string(kSchemaVersion));
      }
    } else {
      // kSchema holds many statements, which PQexecParams will not take, so it goes through
      // PQexec; the status checked is that of its last statement.
      Result result(PQexec(conn_, kSchema), &PQclear);
      if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        throw DatabaseError("cannot create the schema: " + ErrorOf(conn_));
      }
    }
    Query("COMMIT", {});
  } catch (...) {
    // ROLLBACK goes through PQexec rather than Query so that a failure there cannot replace the
    // exception being rethrown.
    PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
}

// Gets its counts from the command tag: with 5 rows and PQcmdTuples "3", inserted is 3 and
// repeated 2, the 2 being rows whose unique key was already stored. what becomes topic_leaf of any
// rejected row.
StoreCount Database::Store(const char* sql, const std::vector<Received>& rows, const char* what) {
  StoreCount count;
  // An empty batch opens no transaction and returns all counts at zero.
  if (rows.empty()) return count;
  // The payloads go as published (checked to be JSON before): re-encoding them would turn
  // "7.00" into 7.0.
  auto batch = [](auto first, auto last) {
    // Builds [{"logger":...,"received":...,"p":<payload>},...]; the logger is JSON-encoded with
    // bad UTF-8 replaced, while each payload is spliced in unchanged.
    std::string array = "[";
    for (auto it = first; it != last; ++it) {
      if (it != first) array += ',';
      array += "{\"logger\":" +
               nlohmann::json(it->logger).dump(-1, ' ', false,
                                               nlohmann::json::error_handler_t::replace) +
               ",\"received\":" + nlohmann::json(it->receivedAt).dump() + ",\"p\":" +
               it->payload + "}";
    }
    return array + "]";
  };
  // Gives the inserted row count, or nullopt when the server refused the statement on a live
  // connection; a lost connection throws instead, so a network failure is not taken for a bad row.
  auto insert = [&](const std::string& json) -> std::optional<std::size_t> {
    const char* values[] = {json.c_str()};
    Result result(PQexecParams(conn_, sql, 1, nullptr, values, nullptr, nullptr, 0), &PQclear);
    if (PQresultStatus(result.get()) == PGRES_COMMAND_OK) {
      return static_cast<std::size_t>(std::stoul(PQcmdTuples(result.get())));
    }
    if (PQstatus(conn_) != CONNECTION_OK) throw DatabaseError(ErrorOf(conn_));
    return std::nullopt;
  };
  // One short transaction per batch: all of it is stored, or none.
  Query("BEGIN", {});
  try {
    if (auto inserted = insert(batch(rows.begin(), rows.end()))) {
      count.inserted = *inserted;
      count.repeated = rows.size() - *inserted;
    } else {
      // One row the server will not take (a time that is no time): the others go in one by
      // one, and that one is kept with the reason.
      Query("ROLLBACK", {});
      Query("BEGIN", {});
      for (auto it = rows.begin(); it != rows.end(); ++it) {
        // Each row gets a savepoint so that a refused row undoes only itself and the rows before
        // it stay in the transaction.
        Query("SAVEPOINT one", {});
        if (auto one = insert(batch(it, it + 1))) {
          count.inserted += *one;
          // 1 - *one is 0 when the row went in and 1 when its key was already stored.
          count.repeated += 1 - *one;
          Query("RELEASE SAVEPOINT one", {});
        } else {
          // The reason is read first, since the rollback below replaces the connection's error
          // message.
          const std::string reason = ErrorOf(conn_);
          Query("ROLLBACK TO SAVEPOINT one", {});
          Query("INSERT INTO rejected VALUES ($1, $2, $3, $4, to_timestamp($5::double precision))",
                {it->logger, what, it->payload, reason, std::to_string(it->receivedAt)});
          ++count.rejected;
        }
      }
    }
    Query("COMMIT", {});
  } catch (...) {
    // With the connection gone no ROLLBACK is tried; the server drops the open transaction with
    // the session.
    if (PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    throw;
  }
  return count;
}

StoreCount Database::StoreResults(const std::vector<Received>& results) {
  return Store(kInsertResults, results, "result");
}

StoreCount Database::StoreAlarms(const std::vector<Received>& alarms) {
  return Store(kInsertAlarms, alarms, "alarm");
}

// Runs outside any explicit transaction, so the row is committed on its own.
void Database::Reject(const Received& row, const std::string& leaf, const std::string& reason) {
  Query("INSERT INTO rejected VALUES ($1, $2, $3, $4, to_timestamp($5::double precision))",
        {row.logger, leaf, row.payload, reason, std::to_string(row.receivedAt)});
}

// The range is open below and closed above: after 10, upTo 13 gives whichever of 11, 12 and 13 are
// stored, each once.
std::vector<std::int64_t> Database::StoredNs(const std::string& logger, const std::string& table,
                                             std::int64_t after, std::int64_t upTo) {
  std::vector<std::int64_t> ns;
  for (const std::string& n :
       Query("SELECT DISTINCT n FROM results WHERE logger = $1 AND table_name = $2 AND n > $3 "
             "AND n <= $4 ORDER BY n",
             {logger, table, std::to_string(after), std::to_string(upTo)})) {
    ns.push_back(std::stoll(n));
  }
  return ns;
}

}  // namespace ionlog::collector
