// px_transaction: BEGIN/COMMIT guard over one libpq connection; rolls back in
// its destructor unless the transaction was committed or rolled back.
//
// begin() and commit() report whether the database did what was asked; a
// caller that gets false from begin() must not run its statements (they
// would run outside any transaction) and answers with a failure, as it does
// when commit() returns false (nothing was stored).
//
// Each control statement waits for its answer no longer than
// pg_deadline::next(). When BEGIN or COMMIT gets none in time, its connection
// is dropped (which ends the transaction) and begin() or commit() throws
// pg_timeout_error, so the request fails as any statement's time-out fails it
// (code 11); a COMMIT without an answer is in doubt, as with any lost answer.
// ROLLBACK and the destructor never throw.
//
// Guards do not nest: an inner guard's COMMIT or ROLLBACK ends the outer
// transaction. The connection is not owned and must outlive the guard. Not
// thread-safe: used by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <string>

class px_transaction {
 public:
  explicit px_transaction(PGconn* conn);
  ~px_transaction();
  px_transaction(const px_transaction&) = delete;
  px_transaction& operator=(const px_transaction&) = delete;
  px_transaction(px_transaction&&) = delete;
  px_transaction& operator=(px_transaction&&) = delete;

  // Sends "BEGIN" on the first call. True while this guard holds a
  // transaction that BEGIN opened; false when BEGIN failed or the guard has
  // already been committed or rolled back.
  [[nodiscard]] bool begin();

  // Sends "COMMIT" if the transaction is open. True only when the database
  // committed: BEGIN and COMMIT both succeeded and COMMIT's command tag is
  // "COMMIT" (a transaction in which a statement failed answers "ROLLBACK").
  // A repeated call returns the first call's outcome.
  [[nodiscard]] bool commit();

  // Sends "ROLLBACK" if the transaction is open.
  void rollback() noexcept;

  // The driver's or server's message of the last control statement that
  // failed; empty when none did.
  const std::string& errorMessage() const { return m_error; }

 private:
  bool isOpen() const { return m_begun && !m_committed && !m_rolledBack; }
  // Runs one control statement; true when it completed with `expectedTag`.
  // Throws pg_timeout_error (the connection has been dropped).
  bool run(const char* sql, const char* expectedTag);

  PGconn* m_conn;
  bool m_committed = false;
  bool m_begun = false;
  bool m_rolledBack = false;
  bool m_beginSucceeded = false;
  bool m_commitSucceeded = false;
  std::string m_error;
};
