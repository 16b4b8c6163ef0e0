/*
 * Sends the statements that set, keep or undo one savepoint, all through run(), which turns errors
 * and time-outs into false plus a message. m_open is set only when SAVEPOINT succeeded and cleared
 * before the ending statement goes out. So whichever of release() and rollback() comes first ends
 * it, and the destructor then sends nothing.
 */
#include "server/core/px_savepoint.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "server/core/pgRoundTrip.h"

namespace {

// The name goes into the SQL unquoted, so nothing that could end the identifier may pass; 63 bytes
// is PostgreSQL's usual identifier limit.
bool plainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63 || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

px_savepoint::px_savepoint(PGconn* conn, std::string name) : m_conn(conn), m_name(std::move(name)) {}

px_savepoint::~px_savepoint() { rollback(); }

bool px_savepoint::run(const std::string& sql) {
  try {
    const pg_owned_result res = pg_round_trip::run(m_conn, sql.c_str());
    if (res && PQresultStatus(res.get()) == PGRES_COMMAND_OK) return true;
    m_error = res ? PQresultErrorMessage(res.get()) : PQerrorMessage(m_conn);
  } catch (const pg_timeout_error& e) {  // the connection has been dropped
    m_error = e.what();
  } catch (...) {
  }
  return false;
}

bool px_savepoint::begin() {
  if (m_open) return true;
  if (!plainIdentifier(m_name) || PQtransactionStatus(m_conn) != PQTRANS_INTRANS) {
    m_error = "a savepoint needs an open transaction and a plain name";
    return false;
  }
  m_open = run("SAVEPOINT " + m_name);
  return m_open;
}

bool px_savepoint::release() {
  if (!m_open) return false;
  m_open = false;
  return run("RELEASE SAVEPOINT " + m_name);
}

bool px_savepoint::rollback() {
  if (!m_open) return false;
  m_open = false;
  const bool undone = run("ROLLBACK TO SAVEPOINT " + m_name);
  // ROLLBACK TO leaves the savepoint itself defined, so RELEASE must follow; testing `undone` last
  // sends it even after a failure.
  return run("RELEASE SAVEPOINT " + m_name) && undone;
}
