#pragma once

#include <sys/types.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ionlog::test {

// No PostgreSQL server programs on this machine; what() says what is missing.
class PostgresUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Debian's PostgreSQL in a cluster made with initdb in a temporary folder, listening on a free
// loopback port, with a database "ionlog" and a superuser "ionlog" (trust login). The server
// never runs as root: under root it runs as the "postgres" user (or "nobody") through setpriv.
class PostgresServer {
 public:
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  int Port() const { return port_; }
  // A libpq connection string for database dbname as user.
  std::string ConnInfo(const std::string& dbname = "ionlog",
                       const std::string& user = "ionlog") const;
  // Runs SQL in database ionlog; returns each row's columns joined with '|'. Throws
  // std::runtime_error with the server's message.
  std::vector<std::string> Query(const std::string& sql,
                                 const std::string& user = "ionlog") const;
  // Stops the server as a crash would (immediate shutdown) and starts it again on its port.
  void Stop();
  void Start();
  // The server's binaries (initdb, psql beside them).
  static std::filesystem::path BinFolder();

 private:
  // Runs program args as the server's user; throws with its output when it fails.
  void RunAsServerUser(const std::vector<std::string>& args) const;
  std::vector<std::string> AsServerUser(std::vector<std::string> args) const;

  TempDir dir_;
  std::filesystem::path home_;  // owned by the server's user
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace ionlog::test
