#include "server/core/px_transaction.h"

#include <cstring>
#include <memory>

#include "server/core/pgRoundTrip.h"

px_transaction::px_transaction(PGconn* conn) : m_conn(conn) {}

px_transaction::~px_transaction() { rollback(); }

bool px_transaction::run(const char* sql, const char* expectedTag) {
  const pg_owned_result res = pg_round_trip::run(m_conn, sql);
  try {
    if (!res) {
      m_error = PQerrorMessage(m_conn);
      return false;
    }
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      m_error = PQresultErrorMessage(res.get());
      return false;
    }
    if (std::strcmp(PQcmdStatus(res.get()), expectedTag) != 0) {
      m_error = std::string(sql) + " answered " + PQcmdStatus(res.get());
      return false;
    }
  } catch (...) {  // only the message copy can throw (allocation)
    return false;
  }
  return true;
}

bool px_transaction::begin() {
  if (!m_begun) {
    m_begun = true;
    m_beginSucceeded = run("BEGIN", "BEGIN") && PQtransactionStatus(m_conn) == PQTRANS_INTRANS;
  }
  return isOpen() && m_beginSucceeded;
}

bool px_transaction::commit() {
  if (isOpen()) {
    // A connection dropped and made again since BEGIN holds no transaction
    // any more: a COMMIT there would only confirm statements that ran alone.
    const bool still_inside = PQtransactionStatus(m_conn) != PQTRANS_IDLE;
    if (!still_inside) m_error = "the transaction ended with its connection";
    m_committed = true;  // also when COMMIT gets no answer and throws
    const bool committed = still_inside && run("COMMIT", "COMMIT");
    m_commitSucceeded = committed && m_beginSucceeded;
    // A COMMIT that got no answer may leave the transaction open; end it.
    if (!committed && PQtransactionStatus(m_conn) != PQTRANS_IDLE &&
        PQtransactionStatus(m_conn) != PQTRANS_UNKNOWN) {
      run("ROLLBACK", "ROLLBACK");
    }
  }
  return m_committed && m_commitSucceeded;
}

void px_transaction::rollback() noexcept {
  if (isOpen()) {
    m_rolledBack = true;
    try {
      run("ROLLBACK", "ROLLBACK");
    } catch (const pg_timeout_error& e) {  // the connection has been dropped: nothing stays open
      m_error = e.what();
    }
  }
}
