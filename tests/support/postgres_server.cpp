/*
 * Runs a throwaway PostgreSQL cluster for tests. The constructor finds the server binaries,
 * prepares a folder the server's user owns, runs initdb, takes a port, starts the server and
 * creates the ionlog database, in that order. Every program goes through Spawn, with its output
 * appended to a log in the temporary folder, and through AsServerUser, which wraps it in setpriv
 * when the server's user differs from the current one. pid_ holds the running server, or -1 when
 * none runs, and Start and Stop keep it in step.
 */
#include "tests/support/postgres_server.h"

#include "tests/support/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include "tests/support/file_text.h"

extern char** environ;

namespace ionlog::test {
namespace {

namespace fs = std::filesystem;


// Starts args in cwd with stdin from /dev/null and returns at once without waiting. posix_spawnp
// searches PATH for args[0], which is how a bare "setpriv" is found. The argv pointers point into
// the by-value args, which outlive the spawn call.
pid_t Spawn(std::vector<std::string> args, const fs::path& cwd, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The dup2 comes after the open, so stderr goes to the same log as stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

}  // namespace

fs::path PostgresServer::BinFolder() {
  // Debian keeps the server's programs off PATH, one folder per major version.
  fs::path best;
  std::error_code ec;
  // The error_code overload turns a missing folder into no entries, which ends in
  // PostgresUnavailable below rather than a filesystem exception.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    // Of the entries that hold bin/initdb, the one whose path compares greatest by path comparison
    // wins.
    if (fs::exists(entry.path() / "bin" / "initdb") && entry.path() > best) best = entry.path();
  }
  if (best.empty()) {
    throw PostgresUnavailable(
        "no PostgreSQL server under /usr/lib/postgresql (scripts/deps.sh installs it)");
  }
  return best / "bin";
}

PostgresServer::PostgresServer() {
  const fs::path bin = BinFolder();
  home_ = dir_.Path() / "pg";
  fs::create_directory(home_);
  if (::getuid() == 0) {
    // PostgreSQL refuses to run as root.
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) user = ::getpwnam("nobody");
    if (user == nullptr) throw PostgresUnavailable("no unprivileged user to run PostgreSQL as");
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
    // Group and others get only search rights on the temporary folder, enough for the server's
    // user to reach home_ through it.
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec);
    if (::chown(home_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
  } else {
    uid_ = ::getuid();
    gid_ = ::getgid();
  }
  fs::permissions(home_, fs::perms::owner_all);
  // The cluster trusts every local login and makes "ionlog" its superuser, so no password appears
  // anywhere.
  RunAsServerUser({(bin / "initdb").string(), "-D", (home_ / "data").string(), "-U", "ionlog",
                   "--auth=trust", "--no-sync", "-E", "UTF8", "--no-locale"});
  port_ = FreeLoopbackPort();
  Start();
  // Query connects to the postgres database for this statement, because ionlog does not exist yet.
  Query("CREATE DATABASE ionlog");
}

PostgresServer::~PostgresServer() {
  Stop();
}

std::vector<std::string> PostgresServer::AsServerUser(std::vector<std::string> args) const {
  if (uid_ == ::getuid()) return args;
  // "--" keeps the program's own options from being read as setpriv's. With uid 999 the call
  // becomes setpriv --reuid=999 --regid=... --clear-groups -- initdb ....
  args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(uid_),
                             "--regid=" + std::to_string(gid_), "--clear-groups", "--"});
  return args;
}

void PostgresServer::RunAsServerUser(const std::vector<std::string>& args) const {
  const fs::path log = dir_.Path() / "command.log";
  const pid_t pid = Spawn(AsServerUser(args), home_, log);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A signal or a nonzero exit counts as failure. The thrown text holds the whole command.log,
  // which gathers the output of every earlier run as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("failed: " + args.front() + ": " + FileText(log));
  }
}

void PostgresServer::Start() {
  const fs::path log = dir_.Path() / "postgres.log";
  // -k puts the Unix socket in home_, which the server's user owns. TCP is limited to 127.0.0.1.
  pid_ = Spawn(AsServerUser({(BinFolder() / "postgres").string(), "-D", (home_ / "data").string(),
                             "-p", std::to_string(port_), "-k", home_.string(), "-c",
                             "listen_addresses=127.0.0.1", "-c", "fsync=off"}),
               home_, log);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const std::string conninfo = ConnInfo("postgres");
  // Polls every 20 ms for up to 30 seconds. Each pass checks with WNOHANG whether the server
  // already exited, so a failed start reports its log at once.
  while (PQping(conninfo.c_str()) != PQPING_OK) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so Stop must neither signal nor wait for this pid again.
      pid_ = -1;
      throw std::runtime_error("postgres ended at start: " + FileText(log));
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("postgres slow");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PostgresServer::Stop() {
  // With no server running this returns at once, so the destructor after a Stop does nothing.
  if (pid_ <= 0) return;
  // Immediate shutdown: the server's processes end at once, as in a crash.
  ::kill(pid_, SIGQUIT);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string PostgresServer::ConnInfo(const std::string& dbname, const std::string& user) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + dbname + " user=" + user +
         " connect_timeout=5";
}

std::vector<std::string> PostgresServer::Query(const std::string& sql,
                                               const std::string& user) const {
  // A statement is sent to the postgres database only when it begins exactly with "CREATE
  // DATABASE".
  const bool admin = sql.starts_with("CREATE DATABASE");
  // The deleter closes the connection on every exit from this method, including the throws.
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn(
      PQconnectdb(ConnInfo(admin ? "postgres" : "ionlog", user).c_str()), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error(PQerrorMessage(conn.get()));
  }
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), sql.c_str()), &PQclear);
  const ExecStatusType status = PQresultStatus(result.get());
  // COMMAND_OK covers statements that return no rows. Every other status throws with the
  // connection's message.
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    throw std::runtime_error(PQerrorMessage(conn.get()));
  }
  std::vector<std::string> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    std::string row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // Columns of a row (1, 'a') come back as "1|a". A NULL comes back as an empty column.
      if (c > 0) row += '|';
      row += PQgetvalue(result.get(), r, c);
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace ionlog::test
