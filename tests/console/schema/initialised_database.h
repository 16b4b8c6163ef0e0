// Test fixture: a scratch PostgreSQL database initialised with the schema
// once per test suite, and a connection per test whose work runs inside one
// transaction that is rolled back afterwards, so the tests of a suite do not
// see one another's rows.
//
// Not thread-safe; one suite at a time.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>
#include <string>

#include "console/schema/dv_db_init.h"
#include "tests/support/scratch_database.h"

namespace quorvex_test {

// The password whose hash the seed accounts of the fixture carry.
inline constexpr const char* k_seed_password = "seed pass 'word\"";

// Connection values of a scratch database, as the console's form holds them.
dv_schema::db_connection_values connection_values_of(const scratch_database& db);

// The outcome of a statement: SQLSTATE (empty on success) and the primary
// error message.
struct sql_outcome {
  std::string sqlstate;
  std::string message;
};

class initialised_database_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs sql and fails the test on error.
  void exec(const std::string& sql);
  // Runs sql inside a savepoint (undone on failure) and reports its outcome.
  sql_outcome attempt(const std::string& sql);
  // The first cell of the first row of sql (fails the test on error or no row).
  std::string scalar(const std::string& sql);

  // Fixture rows. kind is "material", "document" or "supplier"; the row is
  // design, checked in, modified by "admin".
  void insert_part(const std::string& kind, long long part_number, int version, bool is_latest = true,
                   char release_status = 'D', bool is_released_latest = false);
  // The INSERT statement of insert_part.
  static std::string part_row_sql(const std::string& kind, long long part_number, int version,
                                  bool is_latest = true, char release_status = 'D',
                                  bool is_released_latest = false);
  long long insert_workflow(long long business_number, char audit_result = 'N');

  static std::string seed_hash();
  PGconn* conn() const { return conn_; }
  // A further connection to the suite's database, outside the test's
  // transaction; the caller owns it (PQfinish).
  static PGconn* connect_other() { return db_->connect(); }

 private:
  static std::unique_ptr<scratch_database> db_;
  static std::string seed_hash_;
  PGconn* conn_ = nullptr;
};

}  // namespace quorvex_test
