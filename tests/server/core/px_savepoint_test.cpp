/*
 * Checks a guard that wraps part of an open transaction in a PostgreSQL savepoint. The tests begin
 * a px_transaction first, then begin a savepoint inside it and release it, roll it back or let it
 * go out of scope. Row counts after the commit show which steps survived.
 */
#include "server/core/px_savepoint.h"

#include <gtest/gtest.h>

#include <string>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "tests/support/database_suite.h"

namespace {

class PxSavepoint : public quorvex_test::database_suite<PxSavepoint> {
 protected:
  // The base setup may skip or fail, and then there is no connection to prepare a table on.
  void SetUp() override {
    database_suite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    PQclear(PQexec(conn_.get(), "drop table if exists sp_t; create table sp_t (id int primary key)"));
  }
  // Inserting an id twice breaks the primary key, which is how a test puts the transaction into
  // its failed state.
  PQErrorCode insert(int id) {
    pgBind b(conn_.get());
    b.bind(id);
    return b.execute("insert into sp_t values ($1)");
  }
  int rows() {
    pgBind b(conn_.get());
    EXPECT_EQ(b.execute("select count(*) from sp_t"), PQErrorCode::OK);
    return std::stoi(b.get<std::string>(0, 0));
  }
};

// A failed step is undone to its savepoint and the transaction goes on to
// commit what came before and after it.
TEST_F(PxSavepoint, RollbackKeepsTheTransactionUsable) {
  px_transaction tx(conn_.get());
  ASSERT_TRUE(tx.begin());
  ASSERT_EQ(insert(1), PQErrorCode::OK);
  {
    px_savepoint attempt(conn_.get(), "take_number");
    ASSERT_TRUE(attempt.begin());
    // PostgreSQL now refuses further statements until a rollback, so the later insert(2) depends
    // on the one below.
    EXPECT_EQ(insert(1), PQErrorCode::UNIQUE_VIOLATION);
    EXPECT_TRUE(attempt.rollback());
  }
  {
    px_savepoint attempt(conn_.get(), "take_number");
    ASSERT_TRUE(attempt.begin());
    ASSERT_EQ(insert(2), PQErrorCode::OK);
    EXPECT_TRUE(attempt.release());
  }
  {
    px_savepoint dropped(conn_.get(), "take_number");
    ASSERT_TRUE(dropped.begin());
    ASSERT_EQ(insert(3), PQErrorCode::OK);
  }  // neither released nor rolled back: undone
  EXPECT_TRUE(tx.commit());
  // Rows 1 and 2 remain; row 3 went with its dropped savepoint.
  EXPECT_EQ(rows(), 2);
}

TEST_F(PxSavepoint, NeedsAnOpenTransactionAndAPlainName) {
  px_savepoint outside(conn_.get(), "step");
  EXPECT_FALSE(outside.begin());
  px_transaction tx(conn_.get());
  ASSERT_TRUE(tx.begin());
  // The names are empty, start with a digit, or contain punctuation or a space. The valid
  // savepoint afterwards shows that refusing them did not abort the transaction, as a statement
  // rejected by the server would have.
  for (const char* name : {"", "1st", "a;drop table sp_t", "two words"}) {
    px_savepoint bad(conn_.get(), name);
    EXPECT_FALSE(bad.begin()) << name;
  }
  px_savepoint fine(conn_.get(), "step_2");
  EXPECT_TRUE(fine.begin());
  EXPECT_TRUE(fine.release());
  // The savepoint is gone after the first release, so a second one reports failure.
  EXPECT_FALSE(fine.release());
}

}  // namespace
