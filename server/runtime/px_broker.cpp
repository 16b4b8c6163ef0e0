#include "server/runtime/px_broker.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "server/runtime/px_control_port.h"
#include "server/runtime/px_stop_signals.h"

namespace {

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

bool more(const zmq_msg_t& frame) { return zmq_msg_more(const_cast<zmq_msg_t*>(&frame)) != 0; }

// Passes the frames that follow a frame with the more flag from `from` to
// `to` (or drops them when `to` is null). (A frame's flag must be read before it is sent: sending empties
// it.)
void passRest(zmq_msg_t& frame, void* from, void* to) {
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

px_broker::px_broker(void* front_end, void* back_end, int worker_count, px_worker_departures& departures)
    : front_(front_end), back_(back_end), departures_(departures) {
  zmq_msg_init(&frame_);
  wakeHeader();  // made before any worker can need it
  for (int i = 0; i < worker_count; ++i) idle_.push_back(px_worker_routing_id(i));
}

px_broker::~px_broker() { zmq_msg_close(&frame_); }

bool px_broker::startRequest() {
  while (!idle_.empty()) {
    const std::string worker = std::move(idle_.front());
    idle_.pop_front();
    if (zmq_send(back_, worker.data(), worker.size(), ZMQ_SNDMORE) >= 0) {
      holding_first_ = false;
      const bool rest = more(frame_);
      if (zmq_msg_send(&frame_, back_, rest ? ZMQ_SNDMORE : 0) < 0)
        SPDLOG_CRITICAL("Failed to pass a request on: {}", zmq_strerror(zmq_errno()));
      if (rest) passRest(frame_, front_, back_);
      return true;
    }
    // The worker has gone (EHOSTUNREACH): it is left out from now on.
  }
  holding_first_ = true;
  return false;
}

bool px_broker::forwardRequest() {
  if (!holding_first_) {
    if (zmq_msg_recv(&frame_, front_, ZMQ_DONTWAIT) < 0) return false;
  }
  return startRequest();
}

bool px_broker::forwardReply(bool wake_idle) {
  if (zmq_msg_recv(&frame_, back_, ZMQ_DONTWAIT) < 0) return false;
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
    items[count++] = {front_, 0, static_cast<short>(idle_.empty() ? 0 : ZMQ_POLLIN), 0};
    const int control_item = count;
    const zmq_pollitem_t control_poll = control.pollItem();
    if (control_poll.socket != nullptr) items[count++] = control_poll;
    const int signal_item = count;
    if (signals.fd() >= 0) items[count++] = {nullptr, signals.fd(), ZMQ_POLLIN, 0};

    if (zmq_poll(items, count, holding_first_ && !idle_.empty() ? 0 : poll_ms) < 0 && zmq_errno() != EINTR) {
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
    if ((items[front_item].revents & ZMQ_POLLIN) || holding_first_)
      for (int i = 0; i < batch && !idle_.empty() && forwardRequest(); ++i) {
      }
  }
}

void px_broker::finish(const std::function<bool()>& serving) {
  if (holding_first_) {
    // A request no worker took: nobody can serve it any more.
    if (more(frame_)) passRest(frame_, front_, nullptr);
    holding_first_ = false;
  }
  while (!idle_.empty()) {
    wake(idle_.front());
    idle_.pop_front();
  }
  constexpr long finish_poll_ms = 10;
  for (;;) {
    const bool last_round = !serving();
    zmq_pollitem_t item{back_, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, last_round ? 0 : finish_poll_ms) > 0)
      while (forwardReply(true)) {
      }
    if (last_round) return;
  }
}
