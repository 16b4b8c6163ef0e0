/*
 * Moves requests from the client port to the workers and replies back, on the thread that runs
 * serve(). Pings are answered as they are read; other requests are queued, and dispatchQueued()
 * matches the queue with idle_, the workers free to take one. forwardReply() returns a worker to
 * that list after passing its reply on. Once serve() has returned, finish() uses the same reply
 * path but hands out wake-ups in place of work. The departures and arrivals objects are shared
 * with the worker threads, hence their mutexes.
 */
#include "server/runtime/px_broker.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_result_code.h"
#include "server/runtime/px_control_port.h"
#include "server/runtime/px_stop_signals.h"

namespace {

// Upper bound on one wait in serve(), so that control.tick() still gets its turn when no socket is
// active.
constexpr long poll_ms = 100;
constexpr std::chrono::milliseconds control_check_interval{100};
// Messages passed per ready socket before polling again, so neither side
// waits long behind the other.
constexpr int batch = 64;

const std::string& wakeHeader() {
  static const std::string header = [] {
    std::string text(32, '\0');
    randombytes_buf(text.data(), text.size());
    return text;
  }();
  return header;
}

std::string encodePingReply() {
  const mx_executeInfo reply{px_operation_type::EXECUTE_INFO, px_operation_type::CRQW_PING,
                             to_code(px_result_code::SUCCESS), std::string(px_ping_reply_text)};
  char buffer[128];
  int size = 0;
  if (!msg::serialized(reply, buffer, sizeof buffer, size)) return {};
  return std::string(buffer, static_cast<std::size_t>(size));
}

// A header a worker would read as a ping (one it could take whole).
bool isPing(const zmq_msg_t* header) {
  if (header == nullptr) return false;
  zmq_msg_t* frame = const_cast<zmq_msg_t*>(header);
  if (zmq_msg_size(frame) > static_cast<std::size_t>(px_recvBuffer::HEADER_LIMIT)) return false;
  return msg::extractFeature(zmq_msg_data(frame), zmq_msg_size(frame)) == px_operation_type::CRQW_PING;
}

bool more(const zmq_msg_t& frame) { return zmq_msg_more(const_cast<zmq_msg_t*>(&frame)) != 0; }

// Passes the frames that follow a frame with the more flag from `from` to
// `to` (or drops them when `to` is null). (A frame's flag must be read before it is sent: sending empties
// it.)
void passRest(zmq_msg_t& frame, void* from, void* to) {
  // Once a send fails, the loop goes on receiving without sending: the remaining frames must leave
  // `from`, or the next read would take the middle of this message for the start of a new one.
  bool sending = true;
  for (;;) {
    if (zmq_msg_recv(&frame, from, 0) < 0) return;
    const bool last = !more(frame);
    if (sending && to != nullptr && zmq_msg_send(&frame, to, last ? 0 : ZMQ_SNDMORE) < 0) {
      SPDLOG_CRITICAL("Failed to pass a frame on: {}", zmq_strerror(zmq_errno()));
      sending = false;
    }
    if (last) return;
  }
}

}  // namespace

std::string px_worker_routing_id(int index) { return "worker-" + std::to_string(index); }

bool px_isWorkerWake(const void* data, std::size_t size) {
  const std::string& header = wakeHeader();
  return size == header.size() && std::memcmp(data, header.data(), size) == 0;
}

void px_worker_departures::announce(std::string routing_id) {
  std::lock_guard lock(mutex_);
  leaving_.push_back(std::move(routing_id));
}

bool px_worker_departures::take(const std::string& routing_id) {
  std::lock_guard lock(mutex_);
  auto it = std::find(leaving_.begin(), leaving_.end(), routing_id);
  if (it == leaving_.end()) return false;
  leaving_.erase(it);
  return true;
}

px_worker_departures& workerDepartures() {
  static px_worker_departures departures;
  return departures;
}

void px_request_arrivals::note(const std::string& routing_id, clock::time_point arrival) {
  std::lock_guard lock(mutex_);
  arrivals_[routing_id] = arrival;
}

px_request_arrivals::clock::time_point px_request_arrivals::take(const std::string& routing_id) {
  std::lock_guard lock(mutex_);
  auto found = arrivals_.find(routing_id);
  if (found == arrivals_.end()) return clock::now();
  const clock::time_point arrival = found->second;
  arrivals_.erase(found);
  return arrival;
}

px_request_arrivals& requestArrivals() {
  static px_request_arrivals arrivals;
  return arrivals;
}

px_broker::px_broker(void* front_end, void* back_end, int worker_count, px_worker_departures& departures,
                     px_request_arrivals& arrivals)
    : front_(front_end),
      back_(back_end),
      departures_(departures),
      arrivals_(arrivals),
      ping_reply_(encodePingReply()) {
  zmq_msg_init(&frame_);
  wakeHeader();  // made before any worker can need it
  for (int i = 0; i < worker_count; ++i) idle_.push_back(px_worker_routing_id(i));
}

px_broker::~px_broker() { zmq_msg_close(&frame_); }

bool px_broker::readRequest() {
  px_held_request request;
  if (!request.receive(front_)) return false;
  if (isPing(request.header())) {
    if (!request.answer(front_, ping_reply_.data(), ping_reply_.size()))
      SPDLOG_CRITICAL("Failed to answer a ping: {}", zmq_strerror(zmq_errno()));
    // True even when the answer failed, because the message has been consumed and the batch in
    // serve() can go on to the next one.
    return true;
  }
  queue_.push(std::move(request));
  return true;
}

void px_broker::dispatchQueued() {
  while (!idle_.empty() && !queue_.empty()) {
    std::optional<px_held_request> request = queue_.pop();
    while (!idle_.empty()) {
      std::string worker = std::move(idle_.front());
      idle_.pop_front();
      // Noted before the send, since the worker may ask for the arrival as soon as the request
      // reaches it; the entry is taken back below if the send fails.
      arrivals_.note(worker, request->arrival());
      if (request->forward(back_, worker)) break;
      // The worker has gone (EHOSTUNREACH): it is left out from now on.
      arrivals_.take(worker);
    }
  }
}

bool px_broker::forwardReply(bool wake_idle) {
  if (zmq_msg_recv(&frame_, back_, ZMQ_DONTWAIT) < 0) return false;
  // The ROUTER socket puts the sender's routing id in front of the reply. It is copied out here
  // because passRest() reuses frame_ for the frames behind it, the first of which tells the front
  // ROUTER which client to address.
  std::string worker(static_cast<const char*>(zmq_msg_data(&frame_)), zmq_msg_size(&frame_));
  if (more(frame_)) passRest(frame_, back_, front_);
  if (departures_.take(worker)) return true;
  if (wake_idle) {
    wake(worker);
  } else {
    idle_.push_back(std::move(worker));
  }
  return true;
}

void px_broker::wake(const std::string& worker) {
  const std::string& header = wakeHeader();
  if (zmq_send(back_, worker.data(), worker.size(), ZMQ_SNDMORE) < 0) return;  // gone already
  // A REP socket expects an empty delimiter frame before the body; without it the worker would not
  // receive the header.
  zmq_send(back_, "", 0, ZMQ_SNDMORE);
  zmq_send(back_, header.data(), header.size(), 0);
}

void px_broker::serve(px_control_port& control, px_stop_signals& signals) {
  auto next_check = std::chrono::steady_clock::now();
  for (;;) {
    zmq_pollitem_t items[4];
    int count = 0;
    items[count++] = {back_, 0, ZMQ_POLLIN, 0};
    const int front_item = count;
    // A full queue switches off polling of the client port, so further requests wait inside ZeroMQ
    // until dispatchQueued() makes room.
    items[count++] = {front_, 0, static_cast<short>(queue_.full() ? 0 : ZMQ_POLLIN), 0};
    const int control_item = count;
    const zmq_pollitem_t control_poll = control.pollItem();
    if (control_poll.socket != nullptr) items[count++] = control_poll;
    // Positions depend on what is present: with a control socket the signal item is 3, without one
    // it is 2. The revents tests below therefore repeat the condition under which their item was
    // added.
    const int signal_item = count;
    if (signals.fd() >= 0) items[count++] = {nullptr, signals.fd(), ZMQ_POLLIN, 0};

    if (zmq_poll(items, count, poll_ms) < 0 && zmq_errno() != EINTR) {
      SPDLOG_CRITICAL("Failed to poll the server's sockets: {}", zmq_strerror(zmq_errno()));
      return;
    }
    if (signals.fd() >= 0 && (items[signal_item].revents & ZMQ_POLLIN)) {
      if (const int signal = signals.take(); signal != 0) {
        SPDLOG_INFO("Received signal {}, stopping", signal);
        return;
      }
    }
    if (control_poll.socket != nullptr && (items[control_item].revents & ZMQ_POLLIN) &&
        control.readCommands())
      return;
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_check) {
      control.tick(now);
      next_check = now + control_check_interval;
    }
    if (items[0].revents & ZMQ_POLLIN)
      for (int i = 0; i < batch && forwardReply(false); ++i) {
      }
    // Replies were read first so that the workers they free can take queued requests now, which
    // also makes room before more are read.
    dispatchQueued();
    // Dispatching after each read hands the request to an idle worker at once; a round reads at
    // most 64 and stops sooner if the queue fills.
    if (items[front_item].revents & ZMQ_POLLIN)
      for (int i = 0; i < batch && !queue_.full() && readRequest(); ++i) dispatchQueued();
  }
}

void px_broker::finish(const std::function<bool()>& serving) {
  // Requests no worker took: nobody can serve them any more.
  queue_.clear();
  while (!idle_.empty()) {
    wake(idle_.front());
    idle_.pop_front();
  }
  constexpr long finish_poll_ms = 10;
  for (;;) {
    // Asked before the poll, not after: a reply sent just before the last worker stopped is then
    // still collected by one final pass that does not wait. Asking afterwards could end the loop
    // with that reply unread.
    const bool last_round = !serving();
    zmq_pollitem_t item{back_, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, last_round ? 0 : finish_poll_ms) > 0)
      while (forwardReply(true)) {
      }
    if (last_round) return;
  }
}
