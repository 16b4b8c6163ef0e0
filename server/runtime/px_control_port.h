// The server's control endpoint (px_str::proxy_ctrl_addr, 127.0.0.1:6523).
//
// A PAIR socket bound there takes one peer at a time. The one command is the
// single frame "TERMINATE"; every other message (other text, an empty frame,
// several frames) is logged at warn level, without its bytes, and ignored,
// and its sender is dropped by binding a fresh socket. A peer that stays
// connected for idle_peer_limit without sending the command is dropped the
// same way, so an idle peer cannot keep the console's stop from arriving for
// long.
//
// Thread-safety: one owner (the main thread), like the socket it holds.
#pragma once

#include <zmq.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/px_zmqSocket.h"

class px_control_port {
 public:
  using clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds idle_peer_limit{1000};

  // Binds the endpoint; throws std::runtime_error with the PAIR wrapper's
  // bind-failure text when it cannot.
  px_control_port(void* ctx, std::string endpoint);
  ~px_control_port();
  px_control_port(const px_control_port&) = delete;
  px_control_port& operator=(const px_control_port&) = delete;

  // What to poll (POLLIN on the socket; an item that never fires while the
  // socket is being rebound).
  zmq_pollitem_t pollItem() const;

  // Reads every waiting message without blocking; true when one of them was
  // the stop command. Call it whenever the poll item fired and from time to
  // time (tick) otherwise.
  bool readCommands();

  // Drops a peer that has been connected for idle_peer_limit without a
  // command, and rebinds a socket that could not be bound before.
  void tick(clock::time_point now = clock::now());

 private:
  // Binds a fresh socket, waiting a little for the old listener to go; the
  // wrapper's error text when it cannot.
  std::string open();
  void drop();
  void* socket() const { return socket_ ? socket_->get() : nullptr; }

  void* ctx_;
  std::string endpoint_;
  std::unique_ptr<px_zmqPairSocket> socket_;
  clock::time_point peer_since_{};
  bool peer_seen_ = false;
};
