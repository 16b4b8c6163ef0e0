// A fresh, empty PostgreSQL database on the throwaway test server.
//
// The server is the one named by the PG* environment variables (scripts/test
// starts it). Each instance creates a database with a unique name and drops
// it in its destructor. When no server is configured the test is skipped,
// unless QUORVEX_REQUIRE_PG=1, in which case it fails.
//
// Not thread-safe; one instance per test or per test suite.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace quorvex_test {

class scratch_database {
 public:
  scratch_database();
  // A copy of the database template_name (CREATE DATABASE ... TEMPLATE).
  explicit scratch_database(const std::string& template_name);
  ~scratch_database();
  scratch_database(const scratch_database&) = delete;
  scratch_database& operator=(const scratch_database&) = delete;

  // False when no server is configured (the caller should GTEST_SKIP).
  bool available() const { return available_; }

  const std::string& name() const { return name_; }
  // Connection values of the server and this database.
  std::string host() const;
  std::string port() const;
  std::string user() const;
  std::string password() const;

  // libpq connection string to this database, values quoted by libpq rules.
  std::string conninfo() const;

  // A new connection to this database; the caller owns it (PQfinish).
  PGconn* connect() const;

  // Runs SQL on a fresh connection; returns the error text, empty on success.
  std::string exec(const std::string& sql) const;

 private:
  bool available_ = false;
  std::string name_;
};

// Skips (or fails, under QUORVEX_REQUIRE_PG=1) when no test server is set.
#define QUORVEX_REQUIRE_DATABASE(db)                                   \
  do {                                                                 \
    if (!(db).available()) {                                           \
      if (::quorvex_test::database_required())                         \
        FAIL() << "QUORVEX_REQUIRE_PG=1 but no PostgreSQL configured"; \
      GTEST_SKIP() << "no PostgreSQL test server (PGHOST/PGPORT)";     \
    }                                                                  \
  } while (0)

bool database_required();

}  // namespace quorvex_test
