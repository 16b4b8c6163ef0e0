/*
 * Creates and drops PostgreSQL databases through short-lived libpq connections whose settings are
 * read from the environment on each call. The constructor and destructor work from a connection to
 * the `postgres` database, because the server refuses to drop the database a session is connected
 * to. `available_` becomes true only after creation succeeds, and the destructor relies on it to
 * decide whether there is anything to drop. The PG* variables must therefore stay the same for the
 * life of an instance.
 */
#include "tests/support/scratch_database.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace quorvex_test {
namespace {

// A variable set to an empty string counts as unset and gives the fallback.
std::string env_or(const char* key, const char* fallback) {
  const char* v = std::getenv(key);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

// Backslash-escapes quotes and backslashes for a conninfo string, so a'b becomes 'a\'b'. This is
// not SQL quoting.
std::string quote_value(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A failed attempt still yields a connection object holding the error text, so callers check
// PQstatus and call PQfinish either way.
PGconn* connect_to(const std::string& dbname) {
  const std::string host = env_or("PGHOST", ""), port = env_or("PGPORT", "");
  const std::string user = env_or("PGUSER", "postgres"), pw = env_or("PGPASSWORD", "");
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* vals[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), dbname.c_str(), "5", nullptr};
  return PQconnectdbParams(keys, vals, 0);
}

std::string run(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  std::string err;
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) err = PQerrorMessage(c);
  PQclear(r);
  return err;
}

}  // namespace

bool database_required() { return env_or("QUORVEX_REQUIRE_PG", "0") == "1"; }

scratch_database::scratch_database() : scratch_database(std::string("template0")) {}

scratch_database::scratch_database(const std::string& template_name) {
  if (env_or("PGHOST", "").empty() || env_or("PGPORT", "").empty()) return;
  static std::atomic<int> counter{0};
  // The pid separates concurrent processes and the counter separates instances within one, for
  // example qvt_4711_0, then qvt_4711_1.
  name_ = "qvt_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  PGconn* admin = connect_to("postgres");
  if (PQstatus(admin) != CONNECTION_OK) {
    std::string msg = PQerrorMessage(admin);
    PQfinish(admin);
    throw std::runtime_error("test server unreachable: " + msg);
  }
  // Clears a leftover from an earlier process with the same pid. DROP and CREATE go in separate
  // calls because neither may run inside the implicit transaction of a multi-statement string.
  run(admin, "DROP DATABASE IF EXISTS " + name_);
  std::string err =
      run(admin, "CREATE DATABASE " + name_ + " TEMPLATE " + template_name + " ENCODING 'UTF8'");
  PQfinish(admin);
  if (!err.empty()) throw std::runtime_error("CREATE DATABASE failed: " + err);
  available_ = true;
}

scratch_database::~scratch_database() {
  if (!available_) return;
  PGconn* admin = connect_to("postgres");
  // FORCE ends sessions still connected to the database, which would otherwise make the drop fail.
  if (PQstatus(admin) == CONNECTION_OK) run(admin, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  PQfinish(admin);
}

std::string scratch_database::host() const { return env_or("PGHOST", ""); }
std::string scratch_database::port() const { return env_or("PGPORT", ""); }
std::string scratch_database::user() const { return env_or("PGUSER", "postgres"); }
std::string scratch_database::password() const { return env_or("PGPASSWORD", ""); }

std::string scratch_database::conninfo() const {
  return "host=" + quote_value(host()) + " port=" + quote_value(port()) + " user=" + quote_value(user()) +
         " password=" + quote_value(password()) + " dbname=" + quote_value(name_) + " connect_timeout=5";
}

PGconn* scratch_database::connect() const { return connect_to(name_); }

std::string scratch_database::exec(const std::string& sql) const {
  PGconn* c = connect();
  // The message is copied into a string because PQfinish frees libpq's buffer.
  std::string err = PQstatus(c) == CONNECTION_OK ? run(c, sql) : std::string(PQerrorMessage(c));
  PQfinish(c);
  return err;
}

}  // namespace quorvex_test
