// pgRoundTrip: libpq round trips that never wait longer than a deadline.
//
// A statement is sent with one of libpq's asynchronous calls (PQsendQuery,
// PQsendPrepare, PQsendQueryPrepared, ...), flushed and awaited with poll() on
// the connection's socket (PQconsumeInput / PQisBusy), so a database that has
// stopped answering -- a stopped process still has its connections
// acknowledged by the kernel, so keepalives never fire -- costs a bounded wait.
// A round trip without an answer by its deadline drops the connection at once
// (PQresetStart: the socket is closed, so a statement of an open transaction
// dies with it even if the database reads it later, and a new connection is
// on its way). Until reconnect() has completed that connection, every round
// trip on it fails at once; reconnect() waits within a deadline too and
// carries an attempt that did not finish over to its next call. (A statement
// outside a transaction, or a COMMIT, that was sent before the database
// stopped may still be carried out once it resumes: its answer is lost, not
// its effect.)
//
// Thread-safety: a connection is used by the thread that owns it; the
// reconnection state is kept per thread and per connection.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "server/core/pgDeadline.h"

// A statement got no answer in time. what() is "timeout".
class pg_timeout_error : public std::runtime_error {
 public:
  pg_timeout_error() : std::runtime_error("timeout") {}
};

struct pg_result_deleter {
  void operator()(PGresult* res) const { PQclear(res); }
};
using pg_owned_result = std::unique_ptr<PGresult, pg_result_deleter>;

namespace pg_round_trip {

// Sends with `send(conn)` (a PQsend* call: 1 when queued) and waits for the
// results as PQexec would give them: the first failed result, else the last.
// A null result: the call could not be sent or the connection broke. Throws
// pg_timeout_error when the deadline has passed before anything was sent, and
// -- after dropping the connection -- when the answer is not in by then.
template <class Send>
pg_owned_result exchange(PGconn* conn, Send&& send, pg_deadline::clock::time_point deadline);

// A statement without parameters (text results), by pg_deadline::next().
pg_owned_result run(PGconn* conn, const char* sql);

// Collects the results of what has just been queued on conn (see exchange).
pg_owned_result await(PGconn* conn, pg_deadline::clock::time_point deadline);

// Closes conn's session now and starts a fresh one without waiting for it.
void abandon(PGconn* conn);

// True when conn is up; otherwise connects it again, waiting no later than
// deadline (an attempt still under way at the deadline goes on at the next
// call). Logs what it did.
bool reconnect(PGconn* conn, pg_deadline::clock::time_point deadline);

// Forgets conn's reconnection state (it is about to be closed).
void forget(const PGconn* conn);

template <class Send>
pg_owned_result exchange(PGconn* conn, Send&& send, pg_deadline::clock::time_point deadline) {
  if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) return nullptr;
  // Past its deadline already (a request that waited its time-out in the
  // queue): nothing is sent, and the connection stays as it is.
  if (pg_deadline::clock::now() >= deadline) throw pg_timeout_error();
  // Sending never blocks either: a large parameter is flushed as the socket
  // takes it, within the same deadline.
  if (PQsetnonblocking(conn, 1) != 0) return nullptr;
  if (std::forward<Send>(send)(conn) != 1) {
    PQsetnonblocking(conn, 0);
    return nullptr;
  }
  return await(conn, deadline);
}

}  // namespace pg_round_trip
