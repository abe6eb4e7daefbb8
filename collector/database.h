#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

struct pg_conn;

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

inline constexpr int kSchemaVersion = 1;

// One message as received, for the database.
struct Received {
  std::string logger;   // the logger's topic prefix
  std::string payload;  // JSON as published
  double receivedAt = 0;  // seconds since 1970
};

// What a batch did.
struct StoreCount {
  std::size_t inserted = 0;   // new rows
  std::size_t repeated = 0;   // already stored (a redelivery or a resend)
  std::size_t rejected = 0;   // not a result: kept in table rejected with the reason
};

// One libpq connection that holds the collector's lock for as long as it lives.
class Database {
 public:
  // Connects, creates the schema when missing (checking its version otherwise) and takes the
  // lock of clientId. Throws DatabaseError, or DatabaseRefusal.
  Database(const std::string& conninfo, const std::string& clientId);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Stores results in one transaction; each is inserted unless its key is there already.
  StoreCount StoreResults(const std::vector<Received>& results);
  StoreCount StoreAlarms(const std::vector<Received>& alarms);
  // The distinct N stored for a logger's table in (after, upTo], ascending.
  std::vector<std::int64_t> StoredNs(const std::string& logger, const std::string& table,
                                     std::int64_t after, std::int64_t upTo);
  // Keeps a message that is no row it can store (leaf: "result", "alarm"), with the reason.
  void Reject(const Received& row, const std::string& leaf, const std::string& reason);

 private:
  // Runs SQL with text parameters; returns the rows' first column. Throws DatabaseError.
  std::vector<std::string> Query(const std::string& sql, const std::vector<std::string>& params);
  StoreCount Store(const char* sql, const std::vector<Received>& rows, const char* what);
  void CreateOrCheckSchema();

  pg_conn* conn_ = nullptr;
};

// The schema's SQL, for its own test and the README.
const char* SchemaSql();

}  // namespace ionlog::collector
