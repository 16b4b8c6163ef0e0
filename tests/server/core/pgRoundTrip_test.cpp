// Database round trips that get no answer in time: the binder, the
// transaction guard and the reconnection, against a backend that sleeps or
// has been stopped (SIGSTOP).
#include "server/core/pgRoundTrip.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "tests/support/database_suite.h"

namespace {

using namespace std::chrono_literals;
using clock_type = pg_deadline::clock;

constexpr auto k_timeout = 400ms;
// What a timed-out round trip may take beyond its time-out.
constexpr auto k_slack = 600ms;
// The time-out of the statements around the ones under test, which must
// succeed even when a loaded machine takes its time over a commit.
constexpr auto k_patient = 30s;

// While it lives, round trips wait up to k_patient.
class patient_timeout {
 public:
  patient_timeout() : before_(pg_deadline::timeout()) { pg_deadline::setTimeout(k_patient); }
  ~patient_timeout() { pg_deadline::setTimeout(before_); }
  patient_timeout(const patient_timeout&) = delete;
  patient_timeout& operator=(const patient_timeout&) = delete;

 private:
  const std::chrono::milliseconds before_;
};

class PgTimeout : public quorvex_test::database_suite<PgTimeout> {
 protected:
  void SetUp() override {
    database_suite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pg_deadline::setTimeout(k_timeout);
    run(conn_.get(), "drop table if exists stalled_t; create table stalled_t (id int primary key)");
  }
  void TearDown() override {
    resume();
    pg_deadline::setTimeout(pg_deadline::default_timeout);
  }

  static void run(PGconn* conn, const std::string& sql) {
    const patient_timeout patient;
    pgBind b(conn);
    ASSERT_EQ(b.execute(sql), PQErrorCode::OK) << sql << ": " << b.getErrMsg();
  }
  // Stops the backend of conn_ as a stalled server would be; false (and the
  // test is skipped) when this process may not signal it.
  bool stopBackend() {
    stopped_ = PQbackendPID(conn_.get());
    if (kill(stopped_, SIGSTOP) == 0) return true;
    stopped_ = 0;
    return false;
  }
  void resume() {
    if (stopped_ != 0) kill(stopped_, SIGCONT);
    stopped_ = 0;
  }
  int committedRows() const {
    const patient_timeout patient;
    auto other = connect();
    pgBind b(other.get());
    EXPECT_EQ(b.execute("select count(*)::int from stalled_t"), PQErrorCode::OK) << b.getErrMsg();
    return b.get<int>(0, 0);
  }
  // Waits until the backend that was stopped has ended (it ends once it sees
  // its client gone).
  void waitBackendGone(int pid) const {
    const patient_timeout patient;
    auto other = connect();
    for (int i = 0; i < 100; ++i) {
      pgBind b(other.get());
      b.bind(pid);
      ASSERT_EQ(b.execute("select count(*)::int from pg_stat_activity where pid = $1"), PQErrorCode::OK);
      if (b.get<int>(0, 0) == 0) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "backend " << pid << " still runs";
  }

  int stopped_ = 0;
};

// The text of what execute throws, and how long it took.
struct timed_failure {
  std::string what;
  clock_type::duration took;
};
template <class Body>
timed_failure timeFailure(Body&& body) {
  const auto start = clock_type::now();
  try {
    body();
  } catch (const std::exception& e) {
    return {e.what(), clock_type::now() - start};
  }
  return {"(nothing thrown)", clock_type::now() - start};
}

TEST_F(PgTimeout, AStatementWithoutAnswerFailsWithTimeoutAndTheConnectionComesBack) {
  struct sleeper {
    const char* what;
    bool with_param;
    const char* sql;
  };
  const sleeper cases[] = {
      {"text statement", false, "select pg_sleep(5)"},
      {"prepared statement", true, "select pg_sleep($1)"},
  };
  for (const sleeper& c : cases) {
    SCOPED_TRACE(c.what);
    const int old_backend = PQbackendPID(conn_.get());
    pgBind statement(conn_.get());
    if (c.with_param) statement.bind(5.0);
    const timed_failure failure = timeFailure([&] { statement.execute(c.sql); });
    EXPECT_EQ(failure.what, "timeout");
    EXPECT_GE(failure.took, k_timeout);
    EXPECT_LT(failure.took, k_timeout + k_slack);
    // Until the connection is made again (the next request's first step),
    // statements fail rather than run on a session of their own.
    pgBind same_request(conn_.get());
    EXPECT_NE(timeFailure([&] { same_request.execute("select 1"); }).what, "(nothing thrown)");
    ASSERT_TRUE(pg_round_trip::reconnect(conn_.get(), clock_type::now() + 5s));
    // The next statement runs on a fresh session, not behind the sleeper.
    pgBind next(conn_.get());
    ASSERT_EQ(next.execute("select 2"), PQErrorCode::OK) << next.getErrMsg();
    EXPECT_EQ(next.get<int>(0, 0), 2);
    EXPECT_NE(PQbackendPID(conn_.get()), old_backend);
    EXPECT_EQ(pgBind::preparedCount(conn_.get()), 0u);
  }
}

TEST_F(PgTimeout, StatementsOfATransactionOnAStoppedBackendNeverCommit) {
  px_transaction transaction(conn_.get());
  {
    const patient_timeout patient;
    ASSERT_TRUE(transaction.begin());
    pgBind first(conn_.get());
    first.bind(1);
    ASSERT_EQ(first.execute("insert into stalled_t values ($1)"), PQErrorCode::OK);
  }
  if (!stopBackend()) GTEST_SKIP() << "cannot signal the database's processes";
  const int backend = stopped_;
  pgBind second(conn_.get());
  second.bind(2);
  const timed_failure failure = timeFailure([&] { second.execute("insert into stalled_t values ($1)"); });
  EXPECT_EQ(failure.what, "timeout");
  EXPECT_LT(failure.took, k_timeout + k_slack);
  // A later statement of the same handler does not run outside the
  // transaction, and the guard learns that its transaction went with the
  // connection.
  pgBind third(conn_.get());
  third.bind(3);
  EXPECT_NE(timeFailure([&] { third.execute("insert into stalled_t values ($1)"); }).what,
            "(nothing thrown)");
  EXPECT_FALSE(transaction.commit());
  resume();
  waitBackendGone(backend);
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(PgTimeout, ControlStatementsOnAStoppedBackendThrowTimeout) {
  struct step {
    const char* what;
    bool begin_first;
  };
  for (const step s : {step{"BEGIN", false}, step{"COMMIT", true}}) {
    SCOPED_TRACE(s.what);
    px_transaction transaction(conn_.get());
    if (s.begin_first) {
      const patient_timeout patient;
      ASSERT_TRUE(transaction.begin());
    }
    if (!stopBackend()) GTEST_SKIP() << "cannot signal the database's processes";
    const timed_failure failure = timeFailure([&] {
      const bool done = s.begin_first ? transaction.commit() : transaction.begin();
      ADD_FAILURE() << "returned " << done << " instead of throwing";
    });
    EXPECT_EQ(failure.what, "timeout");
    EXPECT_LT(failure.took, k_timeout + k_slack);
    resume();
    ASSERT_TRUE(pg_round_trip::reconnect(conn_.get(), clock_type::now() + 5s));
    run(conn_.get(), "select 1");
  }
}

TEST_F(PgTimeout, AReconnectionToAStoppedServerIsBoundedAndGoesOnLater) {
  // The postmaster, which answers every new connection, is stopped: the
  // kernel still accepts the connection, but no answer comes. Its pid is the
  // parent of any backend.
  const std::string stat_path = "/proc/" + std::to_string(PQbackendPID(conn_.get())) + "/stat";
  FILE* stat = std::fopen(stat_path.c_str(), "r");
  if (stat == nullptr) GTEST_SKIP() << "the database runs elsewhere";
  int pid = 0;
  int parent = 0;
  char state = 0;
  char name[256] = {};
  const int read = std::fscanf(stat, "%d %255s %c %d", &pid, name, &state, &parent);
  std::fclose(stat);
  ASSERT_EQ(read, 4);
  if (kill(parent, SIGSTOP) != 0) GTEST_SKIP() << "cannot signal the database's processes";
  stopped_ = parent;
  pg_round_trip::abandon(conn_.get());
  const auto start = clock_type::now();
  EXPECT_FALSE(pg_round_trip::reconnect(conn_.get(), clock_type::now() + k_timeout));
  EXPECT_LT(clock_type::now() - start, k_timeout + k_slack);
  // A statement meanwhile fails at once instead of waiting again.
  pg_deadline::request_scope spent(clock_type::now() - k_timeout);
  const timed_failure failure = timeFailure([&] {
    pgBind b(conn_.get());
    b.execute("select 1");
  });
  EXPECT_LT(failure.took, 100ms);
  resume();
  EXPECT_TRUE(pg_round_trip::reconnect(conn_.get(), clock_type::now() + 5s));
  EXPECT_EQ(PQstatus(conn_.get()), CONNECTION_OK);
}

TEST_F(PgTimeout, ARequestPastItsDeadlineSendsNothing) {
  const int backend = PQbackendPID(conn_.get());
  {
    pg_deadline::request_scope waited(clock_type::now() - k_timeout);
    pgBind insert(conn_.get());
    insert.bind(7);
    const timed_failure failure = timeFailure([&] { insert.execute("insert into stalled_t values ($1)"); });
    EXPECT_EQ(failure.what, "timeout");
    EXPECT_LT(failure.took, 50ms);
  }
  // Nothing went out, so the connection is the same and nothing was stored.
  EXPECT_EQ(PQbackendPID(conn_.get()), backend);
  EXPECT_EQ(committedRows(), 0);
  // Within its deadline a request's statement runs as usual.
  const patient_timeout patient;
  pg_deadline::request_scope fresh(clock_type::now());
  pgBind insert(conn_.get());
  ASSERT_EQ(insert.execute("insert into stalled_t values (8)"), PQErrorCode::OK) << insert.getErrMsg();
  EXPECT_EQ(committedRows(), 1);
}

}  // namespace
