/*
 * Runs libpq statements through non-blocking calls and poll(), so that waiting on the socket ends
 * at the caller's deadline. run() goes through the exchange() template, which queues the statement
 * and calls await() to flush it and collect the results. A missed deadline leads to abandon(),
 * which starts a reset and records it in the thread-local t_connecting; reconnect() drives that
 * reset to its end, over several calls if need be.
 */
#include "server/core/pgRoundTrip.h"

#include <poll.h>
#include <spdlog/spdlog.h>

#include <cerrno>
#include <unordered_map>

#include "server/core/pgBind.h"

namespace pg_round_trip {
namespace {

using pg_deadline::clock;

// Connections of this thread with a reconnection under way, and the socket
// readiness libpq asked for last.
thread_local std::unordered_map<const PGconn*, PostgresPollingStatusType> t_connecting;

// Waits until conn's socket is ready for `events`; false at the deadline.
bool waitFor(PGconn* conn, short events, clock::time_point deadline) {
  for (;;) {
    // Rounds up, so 0.4 ms left becomes a 1 ms poll instead of counting as expired. It is worked
    // out anew each turn, so an interrupting signal does not extend the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return false;
    pollfd item{PQsocket(conn), events, 0};
    const int ready = poll(&item, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // libpq reports the socket's fault
  }
}

bool failedStatus(ExecStatusType status) {
  return status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY &&
         status != PGRES_SINGLE_TUPLE;
}

[[noreturn]] void timedOut(PGconn* conn) {
  abandon(conn);
  throw pg_timeout_error();
}

}  // namespace

pg_owned_result await(PGconn* conn, clock::time_point deadline) {
  for (;;) {
    const int flushed = PQflush(conn);
    if (flushed == 0) break;
    if (flushed < 0) {
      PQsetnonblocking(conn, 0);
      return nullptr;
    }
    // Waits for input as well as room to write: a server blocked on sending its own output may
    // stop reading, and the flush could then never finish.
    if (!waitFor(conn, POLLIN | POLLOUT, deadline)) timedOut(conn);
    if (PQconsumeInput(conn) == 0) break;  // broken: PQgetResult says so
  }
  PQsetnonblocking(conn, 0);
  pg_owned_result kept;
  bool kept_failure = false;
  for (;;) {
    while (PQisBusy(conn) == 1) {
      if (!waitFor(conn, POLLIN, deadline)) timedOut(conn);
      if (PQconsumeInput(conn) == 0) break;
    }
    PGresult* next = PQgetResult(conn);
    if (next == nullptr) break;
    const ExecStatusType status = PQresultStatus(next);
    // Once a failure is kept, later results are cleared, so OK, error, OK yields the error;
    // without one, each reset() frees the earlier result and the last stays.
    if (kept_failure) {
      PQclear(next);
    } else {
      kept.reset(next);
      kept_failure = failedStatus(status);
    }
    // In a COPY state PQgetResult would report the same status again and again, so the loop has to
    // stop here.
    if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
        PQstatus(conn) == CONNECTION_BAD)
      break;
  }
  return kept;
}

pg_owned_result run(PGconn* conn, const char* sql) {
  return exchange(
      conn, [sql](PGconn* c) { return PQsendQuery(c, sql); }, pg_deadline::next());
}

void abandon(PGconn* conn) {
  SPDLOG_CRITICAL(
      "3e9b0d57_71c4_4a2e_b6f8_0c5d2e91a7b3:The database gave no answer within the time-out, its connection "
      "is "
      "dropped and made again: timeout");
  pgBind::forgetPrepared(conn);
  const bool started = PQresetStart(conn) == 1;
  PQsetnonblocking(conn, 0);
  if (started) {
    // libpq wants a fresh reset treated as if it had last asked for writing, so reconnect() first
    // waits for POLLOUT.
    t_connecting[conn] = PGRES_POLLING_WRITING;
  } else {
    t_connecting.erase(conn);
  }
}

bool reconnect(PGconn* conn, clock::time_point deadline) {
  if (conn == nullptr) return false;
  auto it = t_connecting.find(conn);
  if (it == t_connecting.end()) {
    if (PQstatus(conn) == CONNECTION_OK) return true;
    SPDLOG_CRITICAL("5a0e7c31_b9d4_4f28_a6e3_1c72d84b09f5:The database connection was lost, resetting it: {}",
                    PQerrorMessage(conn));
    pgBind::forgetPrepared(conn);
    if (PQresetStart(conn) != 1) {
      SPDLOG_CRITICAL("8f13d6a2_0c5b_4e97_b2d8_6a49e1f37c05:Failed to reset the database connection: {}",
                      PQerrorMessage(conn));
      return false;
    }
    it = t_connecting.emplace(conn, PGRES_POLLING_WRITING).first;
  }
  for (;;) {
    const short events = it->second == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    // On a time-out the entry stays in t_connecting, so the next call resumes this attempt where
    // it stood.
    if (!waitFor(conn, events, deadline)) {
      SPDLOG_CRITICAL(
          "d27f4c90_1b6e_4e3a_9c58_a04e6b3d1f72:The database did not accept a connection within the "
          "time-out: "
          "timeout");
      return false;
    }
    it->second = PQresetPoll(conn);
    if (it->second == PGRES_POLLING_OK) {
      t_connecting.erase(it);
      SPDLOG_INFO("b5c81e3d_4a07_4f92_8d6e_2f9a0c7b41e6:The database connection is up again");
      return PQstatus(conn) == CONNECTION_OK;
    }
    if (it->second == PGRES_POLLING_FAILED) {
      t_connecting.erase(it);
      SPDLOG_CRITICAL("8f13d6a2_0c5b_4e97_b2d8_6a49e1f37c05:Failed to reset the database connection: {}",
                      PQerrorMessage(conn));
      return false;
    }
  }
}

void forget(const PGconn* conn) { t_connecting.erase(conn); }

}  // namespace pg_round_trip
