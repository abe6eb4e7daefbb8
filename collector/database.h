#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "collector/message_check.h"

namespace ionlog::collector {

// The database is reachable but will not be ours: another collector holds the client id, or
// its schema is of a newer version. Trying again does not help.
class DatabaseRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server went away or answered with an error; the caller waits and tries again.
class DatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kSchemaVersion = 2;

// What the server answered to one statement.
struct SqlReply {
  bool ok = false;
  std::string sqlState;  // five characters when the server gave one
  std::string error;     // its first line
  bool connectionLost = false;
  std::vector<std::vector<std::optional<std::string>>> rows;  // text format
};

using SqlParam = std::optional<std::string>;  // nullopt: NULL

// The little of libpq the database code uses, so that it can run on a fake.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual SqlReply Exec(const std::string& sql, const std::vector<SqlParam>& params) = 0;
  // COPY ... FROM STDIN with data in COPY's text format.
  virtual SqlReply CopyIn(const std::string& sql, const std::string& data) = 0;
};

// A libpq connection; throws DatabaseError when it cannot be made.
std::unique_ptr<Connection> ConnectToPostgres(const std::string& conninfo);

// One message as received, for the database.
struct Received {
  std::string logger;   // the logger's topic prefix
  std::string payload;  // as published, byte for byte
  double receivedAt = 0;  // seconds since 1970
};

struct CheckedResult {
  Received message;
  ResultRow row;
};

struct CheckedAlarm {
  Received message;
  AlarmRow row;
};

// What a batch did.
struct StoreCount {
  std::size_t inserted = 0;   // new rows
  std::size_t repeated = 0;   // already stored (a redelivery or a resend)
  std::size_t rejected = 0;   // refused by the database for their content: kept in rejected
  // Each new row: (logger, table, N); and each row refused, by logger.
  struct Row {
    std::string logger, table;
    std::int64_t n = 0;
  };
  std::vector<Row> stored;
  std::vector<std::string> refusedBy;
};

// What the collector did for one logger, added to its line of collector_status.
struct LoggerCounts {
  std::uint64_t stored = 0, rejected = 0, gapsAsked = 0, refetched = 0;
  bool Empty() const { return stored == 0 && rejected == 0 && gapsAsked == 0 && refetched == 0; }
};

// One connection that holds the collector's lock for as long as it lives.
class Database {
 public:
  // Connects, creates the schema when missing or brings it to this version (checking it is no
  // newer) and takes the lock of clientId. Throws DatabaseError, or DatabaseRefusal.
  Database(const std::string& conninfo, const std::string& clientId);
  // On a connection whose schema is in place (tests, the fuzz target).
  explicit Database(std::unique_ptr<Connection> connection);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores results in one transaction (COPY into a staging table, one INSERT from it); each is
  // inserted unless its key is there already. A row the database refuses for its content goes
  // to rejected and the others are stored; any other error throws DatabaseError.
  StoreCount StoreResults(const std::vector<CheckedResult>& results);
  StoreCount StoreAlarms(const std::vector<CheckedAlarm>& alarms);
  // The distinct N stored for a logger's table in (after, upTo], ascending.
  std::vector<std::int64_t> StoredNs(const std::string& logger, const std::string& table,
                                     std::int64_t after, std::int64_t upTo);
  // Keeps a message that is nothing the collector can use (leaf: "result", "alarm", "state",
  // "resent"), its bytes as they came, with the reason; the same bytes from the same logger
  // and leaf are kept once.
  void Reject(const Received& message, const std::string& leaf, const std::string& reason);
  // Adds to each logger's line of collector_status.
  void AddCounts(const std::map<std::string, LoggerCounts>& counts);

 private:
  SqlReply Run(const std::string& sql, const std::vector<SqlParam>& params = {});
  // Run, and a DatabaseError unless it worked.
  SqlReply Must(const std::string& sql, const std::vector<SqlParam>& params = {});
  void CreateOrMigrate();
  void RejectIn(const Received& message, const std::string& leaf, const std::string& reason);

  std::unique_ptr<Connection> conn_;
  bool stagingMade_ = false;
};

// The 16 bytes that stand for a row's key fields, as a uuid's text (the schema's key_hash).
std::string KeyHash(const ResultRow& row);

// A refusal of one row's content (data exception, constraint, a limit), not of the server.
bool IsContentRefusal(const std::string& sqlState);

// The first schema, and each step from one version to the next (steps[i] makes version i + 2).
const char* SchemaSql();
const std::vector<const char*>& MigrationSteps();

}  // namespace ionlog::collector
