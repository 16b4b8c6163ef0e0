/*
 * Supplies the database, option and reporting helpers that benchmark programs build on.
 * Connections come from one helper that reads the PG* variables, and bench_database uses it both
 * to create and drop its database and to hand out connections to it. A connection can then be
 * moved into a bench_session for prepared statements or into a bench_statement_count for reading
 * statistics. Database failures mostly surface as exceptions, while bad command-line words end the
 * program.
 */
#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bench/bench_server.h"
#include "console/schema/dv_db_init.h"
#include "console/schema/dv_seed_hash.h"

namespace {

// A connection to `database` with the PG* server's values.
pg_connection connectTo(const std::string& database) {
  const std::string host = benchEnv("PGHOST", "127.0.0.1"), port = benchEnv("PGPORT", "5432"),
                    user = benchEnv("PGUSER", "postgres"), password = benchEnv("PGPASSWORD");
  // Both arrays are matched by position and end with a null pointer; a new keyword needs its value
  // at the same index.
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* values[] = {host.c_str(),     port.c_str(), user.c_str(), password.c_str(),
                          database.c_str(), "10",         nullptr};
  // The unique_ptr owns the connection before its status is checked, since libpq wants PQfinish
  // even after a failed attempt.
  pg_connection conn(PQconnectdbParams(keys, values, 0));
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error("cannot connect to " + database + ": " + PQerrorMessage(conn.get()));
  return conn;
}

}  // namespace

void must(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  const auto st = PQresultStatus(r);
  // The text belongs to the result, so it is copied before PQclear frees it.
  const std::string error = PQresultErrorMessage(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(sql + ": " + error);
}

bench_database::bench_database() {
  static std::atomic<int> counter{0};
  // The process id separates programs and the counter separates databases within one: process 4242
  // makes qv_bench_4242_0, then qv_bench_4242_1.
  name_ = "qv_bench_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  // A database is created from a session on another one, here "postgres". template0 allows an
  // encoding that differs from the cluster's default.
  must(connectTo("postgres").get(), "CREATE DATABASE " + name_ + " ENCODING 'UTF8' TEMPLATE template0");
}

bench_database::~bench_database() {
  // An exception leaving a destructor would terminate the program, so a failed drop is only
  // printed. FORCE ends sessions still connected, which would otherwise block the drop.
  try {
    must(connectTo("postgres").get(), "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

void bench_database::initialise(const std::string& password) const {
  // The seed accounts get the hash of the password, not its text. Any outcome but created throws,
  // even if a schema was already there.
  const auto outcome = dv_schema::init_database_conninfo(
      conninfo(), dv_schema::seed_hash_lookup::from_text(dv_schema::hash_password(password)));
  if (outcome.status != dv_schema::db_init_status::created)
    throw std::runtime_error("schema initialisation failed: " + outcome.detail);
}

std::string bench_database::conninfo() const {
  // Follows libpq's quoting rule: a quote or backslash gets a backslash before it, so a'b becomes
  // 'a\'b'. The outer quotes also keep an empty value valid.
  const auto quoted = [](const std::string& v) {
    std::string out = "'";
    for (char c : v) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  };
  return "host=" + quoted(benchEnv("PGHOST", "127.0.0.1")) + " port=" + quoted(benchEnv("PGPORT", "5432")) +
         " user=" + quoted(benchEnv("PGUSER", "postgres")) + " password=" + quoted(benchEnv("PGPASSWORD")) +
         " dbname=" + quoted(name_);
}

pg_connection bench_database::connect() const { return connectTo(name_); }

void bench_session::prepare(const std::string& name, const std::string& sql) {
  // No parameter types are given, so the server infers them from the statement.
  PGresult* r = PQprepare(conn_.get(), name.c_str(), sql.c_str(), 0, nullptr);
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (!ok) throw std::runtime_error("cannot prepare " + name + ": " + PQerrorMessage(conn_.get()));
}

int bench_session::run(const std::string& name, const std::vector<std::string>& values, int column,
                       std::int32_t* value) {
  // The pointers refer to the strings in values, which outlive the call. Each value ends at its
  // first null byte, because text parameters are passed without lengths.
  std::vector<const char*> params;
  for (const std::string& v : values) params.push_back(v.c_str());
  PGresult* r = PQexecPrepared(conn_.get(), name.c_str(), static_cast<int>(params.size()), params.data(),
                               nullptr, nullptr, 1);
  const auto status = PQresultStatus(r);
  const bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  const int rows = status == PGRES_TUPLES_OK ? PQntuples(r) : 0;
  if (ok && rows > 0 && value != nullptr) {
    // A binary int4 is four bytes in network order: 00 00 01 02 becomes 258. memcpy avoids an
    // unaligned read. A caller that passes value must also pass a column of that type, and value
    // stays untouched when no row comes back.
    std::uint32_t raw = 0;
    std::memcpy(&raw, PQgetvalue(r, 0, column), sizeof raw);
    *value = static_cast<std::int32_t>(ntohl(raw));
  }
  PQclear(r);
  if (!ok) throw std::runtime_error(name + " failed: " + PQerrorMessage(conn_.get()));
  return rows;
}

bench_args::bench_args(std::string program, std::string purpose)
    : program_(std::move(program)), purpose_(std::move(purpose)) {}

bench_args& bench_args::option(const std::string& name, const std::string& fallback,
                               const std::string& help) {
  options_[name] = {fallback, help};
  // The map sorts by name, so the order of declaration is kept separately for the help text.
  order_.push_back(name);
  return *this;
}

bench_args& bench_args::passThrough(const std::string& prefix) {
  prefixes_.push_back(prefix);
  return *this;
}

void bench_args::parse(int argc, char** argv) {
  // The list starts with argv[0] because library parsers expect the program name first.
  rest_.assign(argv, argv + 1);
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--help" || word == "-h") usage(0);
    bool passed = false;
    // Prefixes are tried before the declared options, so a word that matches both goes to the
    // caller. Help is tested even earlier and is not passed on.
    for (const std::string& prefix : prefixes_)
      if (word.rfind(prefix, 0) == 0) passed = true;
    if (passed) {
      rest_.push_back(argv[i]);
      continue;
    }
    const std::size_t equals = word.find('=');
    // For --threads=8 the equals sign is at index 9, so substr(2, 7) gives threads and the rest
    // gives 8. Only the first equals sign splits, so a value may contain more of them, and a
    // repeated option keeps its last value.
    const auto found = word.rfind("--", 0) == 0 && equals != std::string::npos
                           ? options_.find(word.substr(2, equals - 2))
                           : options_.end();
    if (found == options_.end()) {
      std::fprintf(stderr, "%s: unknown option %s\n", program_.c_str(), word.c_str());
      usage(2);
    }
    found->second.value = word.substr(equals + 1);
  }
}

// Asking for a name that was not declared throws std::out_of_range.
std::string bench_args::text(const std::string& name) const { return options_.at(name).value; }

long long bench_args::integer(const std::string& name) const {
  try {
    return std::stoll(text(name));
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s: --%s needs a whole number\n", program_.c_str(), name.c_str());
    std::exit(2);
  }
}

double bench_args::real(const std::string& name) const {
  try {
    return std::stod(text(name));
  } catch (const std::exception&) {
    std::fprintf(stderr, "%s: --%s needs a number\n", program_.c_str(), name.c_str());
    std::exit(2);
  }
}

void bench_args::usage(int status) const {
  // Requested help goes to stdout, while the usage after an error goes to stderr.
  FILE* out = status == 0 ? stdout : stderr;
  std::fprintf(out, "%s: %s\nusage: %s", program_.c_str(), purpose_.c_str(), program_.c_str());
  for (const std::string& name : order_) std::fprintf(out, " [--%s=...]", name.c_str());
  for (const std::string& prefix : prefixes_) std::fprintf(out, " [%s...]", prefix.c_str());
  std::fprintf(out, "\n");
  for (const std::string& name : order_) {
    const declared& d = options_.at(name);
    std::fprintf(out, "  --%-14s %s (default %s)\n", name.c_str(), d.help.c_str(),
                 d.value.empty() ? "none" : d.value.c_str());
  }
  std::exit(status);
}

bench_statement_count::bench_statement_count(pg_connection conn) {
  PGresult* r = PQexec(conn.get(), "CREATE EXTENSION IF NOT EXISTS pg_stat_statements");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  PQclear(r);
  if (ok) {
    // The extension can be created even when its module is not preloaded, but reading the view
    // then fails. The connection is kept only if this read works, so a null conn_ marks the
    // counter as unavailable.
    r = PQexec(conn.get(), "SELECT 1 FROM pg_stat_statements LIMIT 1");
    if (PQresultStatus(r) == PGRES_TUPLES_OK) conn_ = std::move(conn);
    PQclear(r);
  }
}

long long bench_statement_count::now() const {
  if (!conn_) return 0;
  // The total is cumulative, so the cost of a run is the difference between two readings. coalesce
  // turns the NULL sum of no rows into 0, the cast gives a plain integer for atoll, and a failed
  // query also yields 0.
  PGresult* r = PQexec(conn_.get(),
                       "SELECT coalesce(sum(calls), 0)::bigint FROM pg_stat_statements s JOIN pg_database d "
                       "ON d.oid = s.dbid WHERE d.datname = current_database() AND s.query NOT LIKE "
                       "'%pg_stat_statements%'");
  const long long calls =
      PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? std::atoll(PQgetvalue(r, 0, 0)) : 0;
  PQclear(r);
  return calls;
}

// Times add up where rates do not: 100 and 50 per second give 1 / (0.01 + 0.02), about 33.3. A
// rate of zero or less gives 0 instead of a division by zero.
double serialRate(double a, double b) { return a > 0 && b > 0 ? 1.0 / (1.0 / a + 1.0 / b) : 0.0; }

void printCost(const std::string& name, std::optional<double> statements, std::optional<double> trips) {
  // A missing figure prints as "-", so the fields keep their positions; 2.5 prints as 2.50.
  const auto field = [](std::optional<double> v) {
    if (!v) return std::string("-");
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", *v);
    return std::string(text);
  };
  std::printf("COST %s %s %s\n", name.c_str(), field(statements).c_str(), field(trips).c_str());
}
