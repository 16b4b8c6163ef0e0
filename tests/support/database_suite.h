// GoogleTest fixture base for tests that run against a real PostgreSQL: one
// scratch database per test suite (created before its first test, dropped
// after its last) and a fresh connection per test.
//
// Not thread-safe; GoogleTest runs a suite's tests one after another.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "tests/support/scratch_database.h"

namespace quorvex_test {

using connection_ptr = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Derive as `class MySuite : public database_suite<MySuite>` so each suite
// gets a database of its own.
template <class Suite>
class database_suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { db_ = std::make_unique<scratch_database>(); }
  static void TearDownTestSuite() { db_.reset(); }

  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(*db_);
    conn_ = connect();
    ASSERT_EQ(PQstatus(conn_.get()), CONNECTION_OK) << PQerrorMessage(conn_.get());
  }

  // Another connection to the suite's database.
  connection_ptr connect() const { return connection_ptr(db_->connect(), &PQfinish); }

  static inline std::unique_ptr<scratch_database> db_;
  connection_ptr conn_{nullptr, &PQfinish};
};

}  // namespace quorvex_test
