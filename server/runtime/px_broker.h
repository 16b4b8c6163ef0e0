// The load-balancing broker between the client port and the workers.
//
// The client port is a ROUTER (CURVE server); the back end is a ROUTER bound
// at px_str::dealer_addr, to which every worker's REP socket connects with
// the fixed routing id px_worker_routing_id(index). The broker keeps a queue
// of idle workers and reads the client port only while a worker is idle, so a
// request never waits behind another worker's long request and ZeroMQ's fair
// queueing across client connections keeps one client's flood from starving
// the others. A worker is idle again once its reply has been passed back,
// unless it announced its departure (stop-worker) before replying: it then
// gets nothing more.
//
// Frames pass through unchanged and without copies (a reply's zero-copy block
// goes on to the client port as it is).
//
// At shutdown, once the run flag is cleared, finish() wakes every idle worker
// with a message only this process can make (px_isWorkerWake), passes back the
// replies of the requests still being served, and returns when no worker
// serves any more.
//
// Thread-safety: a px_broker and its sockets belong to the main thread;
// px_worker_departures is shared with the workers and locks itself.
#pragma once

#include <zmq.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

class px_broker {
 public:
  // front_end: the client port; back_end: the workers' ROUTER (set
  // ZMQ_ROUTER_MANDATORY on it). Workers 0 .. worker_count-1 start idle.
  px_broker(void* front_end, void* back_end, int worker_count,
            px_worker_departures& departures = workerDepartures());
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

 private:
  // Passes one waiting request to an idle worker; false when none waits or no
  // worker could take it.
  bool forwardRequest();
  // Passes one waiting reply back; false when none waits. At shutdown
  // (wake_idle) the worker is woken instead of queued.
  bool forwardReply(bool wake_idle);
  // Sends the envelope of the held request to an idle worker; false when no
  // worker is left to take it.
  bool startRequest();
  void wake(const std::string& worker);

  void* front_;
  void* back_;
  px_worker_departures& departures_;
  std::deque<std::string> idle_;
  zmq_msg_t frame_;             // the frame being passed on
  bool holding_first_ = false;  // frame_ is a request's first frame no worker took yet
};
