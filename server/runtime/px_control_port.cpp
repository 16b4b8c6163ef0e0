/*
 * Keeps one PAIR socket bound and watches its peer. readCommands() reports the stop command,
 * tick() measures how long the present peer has been attached, and both replace the socket through
 * drop() when the peer has to go. If rebinding fails, socket_ stays empty and tick() tries again.
 */
#include "server/runtime/px_control_port.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view stop_command = "TERMINATE";
// A closed socket's listener is released by ZeroMQ's I/O thread a moment
// later; binding its successor waits for that.
constexpr std::chrono::milliseconds rebind_patience{2000};
constexpr std::chrono::milliseconds rebind_step{2};

// A PAIR socket is writable only while a peer is connected, so POLLOUT serves as the sign of one;
// a failed query counts as no peer.
bool peerAttached(void* socket) {
  int events = 0;
  size_t size = sizeof events;
  return zmq_getsockopt(socket, ZMQ_EVENTS, &events, &size) == 0 && (events & ZMQ_POLLOUT) != 0;
}

}  // namespace

px_control_port::px_control_port(void* ctx, std::string endpoint)
    : ctx_(ctx), endpoint_(std::move(endpoint)) {
  const std::string failure = open();
  if (!failure.empty()) throw std::runtime_error(failure);
}

px_control_port::~px_control_port() = default;

zmq_pollitem_t px_control_port::pollItem() const {
  if (!socket_) return zmq_pollitem_t{nullptr, -1, 0, 0};
  return zmq_pollitem_t{socket(), 0, ZMQ_POLLIN, 0};
}

bool px_control_port::readCommands() {
  if (!socket_) return false;
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  bool stop = false;
  bool ignored = false;
  while (!stop && zmq_msg_recv(&frame, socket(), ZMQ_DONTWAIT) >= 0) {
    const std::string_view first(static_cast<const char*>(zmq_msg_data(&frame)), zmq_msg_size(&frame));
    bool command = first == stop_command;
    std::size_t frames = 1;
    std::size_t bytes = zmq_msg_size(&frame);
    while (zmq_msg_more(&frame) && zmq_msg_recv(&frame, socket(), ZMQ_DONTWAIT) >= 0) {
      ++frames;
      bytes += zmq_msg_size(&frame);
      // Any further frame disqualifies the message, so TERMINATE followed by a second frame is
      // logged as 2 frames and ignored.
      command = false;
    }
    if (command) {
      stop = true;
    } else {
      SPDLOG_WARN("Ignored a control message of {} frame(s) and {} byte(s); only \"TERMINATE\" is understood",
                  frames, bytes);
      ignored = true;
    }
  }
  zmq_msg_close(&frame);
  if (ignored && !stop) drop();
  return stop;
}

void px_control_port::tick(clock::time_point now) {
  if (!socket_) {
    open();
    return;
  }
  if (!peerAttached(socket())) {
    peer_seen_ = false;
    return;
  }
  if (!peer_seen_) {
    peer_seen_ = true;
    // The time runs from the first tick that sees the peer: seen at 0 ms, it is dropped by the
    // first tick at 1000 ms or later.
    peer_since_ = now;
  } else if (now - peer_since_ >= idle_peer_limit) {
    SPDLOG_WARN("Dropped a control peer that stayed idle");
    drop();
  }
}

void px_control_port::drop() {
  // The old socket must be closed first, since it still holds the endpoint that open() binds
  // again.
  socket_.reset();
  peer_seen_ = false;
  const std::string failure = open();
  if (!failure.empty()) SPDLOG_CRITICAL("{}", failure);
}

std::string px_control_port::open() {
  const auto give_up = clock::now() + rebind_patience;
  for (;;) {
    try {
      auto socket = std::make_unique<px_zmqPairSocket>(ctx_, endpoint_, false);
      const int no_linger = 0;
      zmq_setsockopt(socket->get(), ZMQ_LINGER, &no_linger, sizeof no_linger);
      socket->launch();
      socket_ = std::move(socket);
      return {};
    } catch (const std::exception& e) {
      const std::string_view text = e.what();
      // Only an address still in use is retried, every 2 ms for about 2 s at most, and the calling
      // thread is blocked meanwhile; other errors are returned at once.
      if (text.find(zmq_strerror(EADDRINUSE)) == std::string_view::npos || clock::now() >= give_up)
        return e.what();
    }
    std::this_thread::sleep_for(rebind_step);
  }
}
