// px_savepoint: a savepoint inside an open px_transaction, for a step that
// may fail and be tried again without losing the transaction (e.g. a part
// number taken by a concurrent creation: roll back to the savepoint, take the
// next number, try again).
//
//   px_savepoint attempt(conn, "allocate_number");
//   if (!attempt.begin()) return fail;
//   ... statement ...
//   if (failed) { attempt.rollback(); continue; }   // the transaction goes on
//   attempt.release();
//
// begin() sends "SAVEPOINT <name>"; release() "RELEASE SAVEPOINT <name>";
// rollback() "ROLLBACK TO SAVEPOINT <name>" followed by "RELEASE SAVEPOINT
// <name>"; the destructor rolls back unless released or rolled back. The name
// is a fixed identifier of the caller's code (letters, digits and '_' only,
// never outside input); any other name makes begin() fail.
//
// The connection is not owned. Not thread-safe: used by the thread that owns
// the connection. Never throws.
#pragma once

#include <libpq-fe.h>

#include <string>

class px_savepoint {
 public:
  px_savepoint(PGconn* conn, std::string name);
  ~px_savepoint();
  px_savepoint(const px_savepoint&) = delete;
  px_savepoint& operator=(const px_savepoint&) = delete;

  // True when the savepoint was set (inside an open transaction).
  [[nodiscard]] bool begin();
  // Keeps what was done since begin(); true when the server agreed.
  bool release();
  // Undoes what was done since begin() and ends the savepoint; the
  // transaction stays usable. True when the server agreed.
  bool rollback();

  const std::string& errorMessage() const { return m_error; }

 private:
  bool run(const std::string& sql);

  PGconn* m_conn;
  std::string m_name;
  bool m_open = false;
  std::string m_error;
};
