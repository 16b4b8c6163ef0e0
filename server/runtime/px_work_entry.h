// The worker thread and its request dispatch.
//
// A worker owns its settings object (one database connection per tenant), its
// buffer pools, a REP socket connected to the proxy's back end and a REQ
// socket towards the session thread. It receives one request at a time, reads
// its operation code and calls the handler that the operation table names;
// every request that arrives is answered exactly once, and its database
// round trips end no later than its arrival (as the broker noted it) plus the
// database time-out. The worker answers three cases itself: ping (which the
// broker normally answers before any worker sees it), stop-worker (through the request frame, for an
// administrator's token only, and never for the last worker still serving)
// and every code without a handler ("UNKNOWN OPERATION"). A handler that throws, or returns without
// replying, is answered with one status reply of code 11.
//
// Thread-safety: work_entry runs on its own thread and shares only the
// worker context, the run flag and the count of serving workers. dispatch() is called
// by the owning worker thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "server/runtime/px_handler.h"
#include "server/runtime/px_request_frame.h"

class px_startup_gate;

namespace work_entry {

inline constexpr int timeout_ms = 2000;
inline constexpr int linger_ms = 3000;

// The operation table the workers dispatch with: every request code served
// by a handler. It is built outside the runtime (the handler groups' join,
// server/handlers/px_handler_table.h) and installed once, before any worker
// starts; it is sorted by code here and immutable afterwards. A code without
// a row is answered as an unknown operation.
void installOperationTable(std::span<const px_handler_entry> table);
std::span<const px_handler_entry> operationTable();
// The handler that table (sorted by code) names for op, or null.
const px_any_handler* findHandler(std::uint64_t op,
                                  std::span<const px_handler_entry> table = operationTable());

// Workers currently serving; stop-worker never takes the count below one.
class px_worker_census {
 public:
  void join() { serving_.fetch_add(1); }
  void leave() { serving_.fetch_sub(1); }
  // Leaves when at least one other worker keeps serving; false otherwise.
  bool tryLeave();
  int serving() const { return serving_.load(); }

 private:
  std::atomic<int> serving_{0};
};
px_worker_census& census();

enum class px_dispatch_result { served, stop_worker };

// Answers the request that the worker's pool holds (its REP socket must be
// waiting to reply), with the handlers of table.
px_dispatch_result dispatch(const px_worker& worker, px_worker_census& workers,
                            std::span<const px_handler_entry> table = operationTable());

// The thread's body. Reports to gate (when given) once its settings,
// connections and sockets stand or could not be built. The REP socket
// connects to the broker's back end with the routing id of worker_index.
void work_entry(void* ctx, const std::atomic<bool>& run_flag, px_startup_gate* gate = nullptr,
                int worker_index = 0);

}  // namespace work_entry
