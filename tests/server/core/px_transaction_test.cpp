/*
 * Checks a guard that begins a PostgreSQL transaction, commits or rolls it back on request, and
 * rolls back open work in its destructor. The tests look at it from three sides: the connection's
 * transaction status, the rows a second session can see, and the notices the server sends. The
 * notices reveal control statements that were sent once too often. Failure is reported through
 * return values and errorMessage, also on a broken or null connection.
 */
#include "server/core/px_transaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/core/pgBind.h"
#include "tests/support/database_suite.h"

namespace {

using conn_ptr = quorvex_test::connection_ptr;

class PxTransaction : public quorvex_test::database_suite<PxTransaction> {
 protected:
  void SetUp() override {
    database_suite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The receiver gets the address of notices_, so messages end up in the fixture of the running
    // test.
    PQsetNoticeReceiver(conn_.get(), &PxTransaction::collectNotice, &notices_);
    exec("drop table if exists rows_t; create table rows_t (id int primary key)");
    // Dropping a table that does not exist produces a notice of its own, which must not count
    // against the test.
    notices_.clear();
  }

  // libpq takes a plain function pointer, hence the static method with the vector passed as sink.
  // The text is copied because the result belongs to libpq.
  static void collectNotice(void* sink, const PGresult* res) {
    static_cast<std::vector<std::string>*>(sink)->push_back(PQresultErrorMessage(res));
  }
  // Results are discarded, so this also serves for statements that are meant to fail.
  void exec(const std::string& sql) { PQclear(PQexec(conn_.get(), sql.c_str())); }
  PQErrorCode insert(int id) {
    pgBind b(conn_.get());
    b.bind(id);
    return b.execute("insert into rows_t values ($1)");
  }
  // Rows as another session sees them: only committed work.
  int committedRows() const {
    auto other = connect();
    PGresult* res = PQexec(other.get(), "select count(*) from rows_t");
    const int n = std::stoi(PQgetvalue(res, 0, 0));
    PQclear(res);
    return n;
  }
  PGTransactionStatusType status() const { return PQtransactionStatus(conn_.get()); }

  std::vector<std::string> notices_;
};

TEST_F(PxTransaction, CommittedWorkPersists) {
  {
    px_transaction tx(conn_.get());
    ASSERT_TRUE(tx.begin());
    EXPECT_EQ(status(), PQTRANS_INTRANS);
    ASSERT_EQ(insert(1), PQErrorCode::OK);
    ASSERT_EQ(insert(2), PQErrorCode::OK);
    // The second session sees nothing yet, which shows that the inserts run inside the
    // transaction.
    EXPECT_EQ(committedRows(), 0);
    EXPECT_TRUE(tx.commit());
    EXPECT_EQ(status(), PQTRANS_IDLE);
    EXPECT_TRUE(tx.commit());  // repeated: same outcome, nothing sent
    EXPECT_TRUE(tx.errorMessage().empty());
  }
  EXPECT_EQ(committedRows(), 2);
  EXPECT_TRUE(notices_.empty()) << notices_.front();
}

TEST_F(PxTransaction, DestructorRollsBackUncommittedWork) {
  {
    px_transaction tx(conn_.get());
    ASSERT_TRUE(tx.begin());
    ASSERT_EQ(insert(1), PQErrorCode::OK);
    ASSERT_EQ(insert(2), PQErrorCode::OK);
  }
  EXPECT_EQ(status(), PQTRANS_IDLE);
  EXPECT_EQ(committedRows(), 0);
}

// PostgreSQL answers COMMIT in a failed transaction with a successful result whose command tag is
// ROLLBACK. The guard has to look at that tag, or it would report lost work as saved. Asking again
// gives the same answer.
TEST_F(PxTransaction, CommitAfterAFailedStatementReportsFailure) {
  px_transaction tx(conn_.get());
  ASSERT_TRUE(tx.begin());
  ASSERT_EQ(insert(1), PQErrorCode::OK);
  ASSERT_EQ(insert(1), PQErrorCode::UNIQUE_VIOLATION);
  EXPECT_EQ(status(), PQTRANS_INERROR);
  EXPECT_FALSE(tx.commit());
  EXPECT_FALSE(tx.commit());
  EXPECT_NE(tx.errorMessage().find("ROLLBACK"), std::string::npos) << tx.errorMessage();
  EXPECT_EQ(status(), PQTRANS_IDLE);
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(PxTransaction, CommitRefusedByADeferredConstraintReportsFailure) {
  exec(
      "create table linked (id int primary key, next int references linked(id) deferrable initially "
      "deferred)");
  px_transaction tx(conn_.get());
  ASSERT_TRUE(tx.begin());
  pgBind b(conn_.get());
  // Row 1 points to a missing row 2. The insert still succeeds because the deferred constraint is
  // not checked until COMMIT, which then fails and takes insert(5) with it.
  ASSERT_EQ(b.execute("insert into linked values (1, 2)"), PQErrorCode::OK) << b.getErrMsg();
  ASSERT_EQ(insert(5), PQErrorCode::OK);
  EXPECT_FALSE(tx.commit());
  EXPECT_NE(tx.errorMessage().find("linked"), std::string::npos) << tx.errorMessage();
  EXPECT_EQ(status(), PQTRANS_IDLE);
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(PxTransaction, EachControlStatementGoesOutAtMostOnce) {
  // PostgreSQL warns on a second BEGIN and on a COMMIT or ROLLBACK outside a
  // transaction, so a duplicate statement shows up as a notice.
  {
    px_transaction tx(conn_.get());
    ASSERT_TRUE(tx.begin());
    // A repeated begin reports success without sending a second BEGIN.
    EXPECT_TRUE(tx.begin());
    EXPECT_TRUE(tx.commit());
    EXPECT_TRUE(tx.commit());
    tx.rollback();
  }
  {
    px_transaction tx(conn_.get());
    ASSERT_TRUE(tx.begin());
    ASSERT_EQ(insert(1), PQErrorCode::OK);
    tx.rollback();
    EXPECT_EQ(status(), PQTRANS_IDLE);
    // A guard that has been rolled back is finished: it neither commits nor begins again.
    EXPECT_FALSE(tx.commit());
    EXPECT_FALSE(tx.begin());
  }
  EXPECT_TRUE(notices_.empty()) << notices_.front();
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(PxTransaction, UnbegunGuardSendsNothing) {
  // The transaction is opened outside the guard, so it must still be open after the guard has been
  // used and destroyed.
  exec("begin");
  ASSERT_EQ(insert(1), PQErrorCode::OK);
  {
    px_transaction tx(conn_.get());
    EXPECT_FALSE(tx.commit());
    tx.rollback();
  }
  // A ROLLBACK or COMMIT from the guard would have ended the transaction.
  EXPECT_EQ(status(), PQTRANS_INTRANS);
  exec("commit");
  EXPECT_EQ(committedRows(), 1);
}

TEST_F(PxTransaction, FailedBeginIsReportedAndCommitFails) {
  exec("begin");
  exec("selec");  // leaves the connection in an aborted transaction
  ASSERT_EQ(status(), PQTRANS_INERROR);
  {
    px_transaction tx(conn_.get());
    // The server refuses BEGIN in an aborted transaction.
    EXPECT_FALSE(tx.begin());
    EXPECT_FALSE(tx.errorMessage().empty());
    EXPECT_FALSE(tx.commit());
  }
  // The aborted transaction has been ended although begin failed. That differs from a guard on
  // which begin was not called, which leaves the connection alone.
  EXPECT_EQ(status(), PQTRANS_IDLE);
}

TEST_F(PxTransaction, BrokenConnectionIsReportedWithoutThrowing) {
  {
    auto killer = connect();
    // The backend is ended from a second session, and the guard meets the dead connection when it
    // calls begin.
    const std::string pid = std::to_string(PQbackendPID(conn_.get()));
    PQclear(PQexec(killer.get(), ("select pg_terminate_backend(" + pid + ")").c_str()));
  }
  px_transaction tx(conn_.get());
  EXPECT_FALSE(tx.begin());
  EXPECT_FALSE(tx.errorMessage().empty());
  EXPECT_FALSE(tx.commit());

  // A null connection gives the same plain failures and no crash.
  px_transaction detached(nullptr);
  EXPECT_FALSE(detached.begin());
  EXPECT_FALSE(detached.commit());
}

// PostgreSQL has no nested transactions, so the inner commit ends the one both guards share. Code
// that needs an inner step to undo separately has to use a savepoint.
TEST_F(PxTransaction, GuardsDoNotNest) {
  px_transaction outer(conn_.get());
  ASSERT_TRUE(outer.begin());
  ASSERT_EQ(insert(1), PQErrorCode::OK);
  {
    px_transaction inner(conn_.get());
    EXPECT_TRUE(inner.begin());  // answered with a warning, starts nothing new
    ASSERT_EQ(insert(2), PQErrorCode::OK);
    EXPECT_TRUE(inner.commit());  // commits the outer guard's work too
  }
  EXPECT_EQ(committedRows(), 2);
  // The single notice is the warning about the second BEGIN.
  EXPECT_EQ(notices_.size(), 1u);
}

}  // namespace
