// pgDeadline: how long a database round trip may wait for its answer.
//
// One time-out serves the whole process (the "database_timeout" setting, 30 s
// unless the settings file says otherwise); it bounds every statement, every
// control statement of a transaction and every reconnection. A worker serving a
// request also sets that request's own deadline (its arrival plus the time-out),
// so that a request that waited in the queue during a stall does not wait a
// full time-out again: a round trip then ends at whichever comes first.
//
// Thread-safety: the time-out is a process-wide atomic (set it at start-up);
// the request deadline belongs to the calling thread.
#pragma once

#include <chrono>
#include <optional>

namespace pg_deadline {

using clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds default_timeout{30000};

void setTimeout(std::chrono::milliseconds timeout);
std::chrono::milliseconds timeout();

// The latest moment the round trip starting now may wait until.
clock::time_point next();

// While it lives, round trips of this thread end no later than
// arrival + timeout(). Scopes do not nest.
class request_scope {
 public:
  explicit request_scope(clock::time_point arrival);
  ~request_scope();
  request_scope(const request_scope&) = delete;
  request_scope& operator=(const request_scope&) = delete;
};

}  // namespace pg_deadline
