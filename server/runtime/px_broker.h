// The load-balancing broker between the client port and the workers.
//
// The client port is a ROUTER (CURVE server); the back end is a ROUTER bound
// at px_str::dealer_addr, to which every worker's REP socket connects with
// the fixed routing id px_worker_routing_id(index). The broker reads the
// client port whether or not a worker is idle: it answers a ping itself
// ([100, 10000000, 1, "The server is running"]), so a ping never waits behind
// the workers (nor behind a database they are waiting on), and keeps every
// other request in its px_request_queue until a worker is idle, taking them
// in turn peer by peer, so one client's flood does not starve the others. A
// worker is idle again once its reply has been passed back, unless it
// announced its departure (stop-worker) before replying: it then gets nothing
// more. Before passing a request on, the broker notes when it arrived
// (px_request_arrivals), so that the worker can bound the request's database
// time from its arrival.
//
// Frames pass through unchanged and without copies (a reply's zero-copy block
// goes on to the client port as it is).
//
// At shutdown, once the run flag is cleared, finish() drops the requests no
// worker took, wakes every idle worker with a message only this process can
// make (px_isWorkerWake), passes back the replies of the requests still being
// served, and returns when no worker serves any more.
//
// Thread-safety: a px_broker and its sockets belong to the main thread;
// px_worker_departures and px_request_arrivals are shared with the workers and
// lock themselves.
#pragma once

#include <zmq.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/runtime/px_request_queue.h"

class px_control_port;
class px_stop_signals;

// Routing id of worker `index` on the back end.
std::string px_worker_routing_id(int index);

// True for the header of the shutdown wake-up (a random text made once per
// process, unknown to clients).
bool px_isWorkerWake(const void* data, std::size_t size);

// Workers that will stop after their current reply.
class px_worker_departures {
 public:
  void announce(std::string routing_id);
  // True (once) when the worker announced its departure.
  bool take(const std::string& routing_id);

 private:
  std::mutex mutex_;
  std::vector<std::string> leaving_;
};
px_worker_departures& workerDepartures();

// The text of the ping's reply.
inline constexpr std::string_view px_ping_reply_text = "The server is running";

// When the request each worker is about to serve arrived at the client port.
class px_request_arrivals {
 public:
  using clock = std::chrono::steady_clock;
  void note(const std::string& routing_id, clock::time_point arrival);
  // The noted arrival (once), or now when none was noted.
  clock::time_point take(const std::string& routing_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, clock::time_point> arrivals_;
};
px_request_arrivals& requestArrivals();

class px_broker {
 public:
  // front_end: the client port; back_end: the workers' ROUTER (set
  // ZMQ_ROUTER_MANDATORY on it). Workers 0 .. worker_count-1 start idle.
  px_broker(void* front_end, void* back_end, int worker_count,
            px_worker_departures& departures = workerDepartures(),
            px_request_arrivals& arrivals = requestArrivals());
  ~px_broker();
  px_broker(const px_broker&) = delete;
  px_broker& operator=(const px_broker&) = delete;

  // Serves until the control port delivers "TERMINATE" or a stop signal
  // arrives.
  void serve(px_control_port& control, px_stop_signals& signals);

  // After the run flag has been cleared: wakes the idle workers and passes
  // back the last replies while serving() is true.
  void finish(const std::function<bool()>& serving);

  std::size_t idleWorkers() const { return idle_.size(); }
  std::size_t queuedRequests() const { return queue_.size(); }

 private:
  // Reads one request from the client port and answers it (ping) or queues
  // it; false when none was waiting.
  bool readRequest();
  // Passes queued requests to idle workers while both are there.
  void dispatchQueued();
  // Passes one waiting reply back; false when none waits. At shutdown
  // (wake_idle) the worker is woken instead of queued.
  bool forwardReply(bool wake_idle);
  void wake(const std::string& worker);

  void* front_;
  void* back_;
  px_worker_departures& departures_;
  px_request_arrivals& arrivals_;
  std::deque<std::string> idle_;
  px_request_queue queue_;
  std::string ping_reply_;  // the encoded reply to every ping
  zmq_msg_t frame_;         // the reply frame being passed on
};
