/*
 * Computes how long a round trip may wait, from a process-wide time-out and an optional per-thread
 * request deadline that request_scope sets and clears.
 */
#include "server/core/pgDeadline.h"

#include <algorithm>
#include <atomic>

namespace pg_deadline {
namespace {

std::atomic<long long> g_timeout_ms{default_timeout.count()};
thread_local std::optional<clock::time_point> t_request_deadline;

}  // namespace

void setTimeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }

std::chrono::milliseconds timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }

clock::time_point next() {
  const clock::time_point own = clock::now() + timeout();
  // With a 30 s time-out, a request that arrived 10 s ago has 20 s left.
  return t_request_deadline ? std::min(own, *t_request_deadline) : own;
}

request_scope::request_scope(clock::time_point arrival) { t_request_deadline = arrival + timeout(); }

request_scope::~request_scope() { t_request_deadline.reset(); }

}  // namespace pg_deadline
