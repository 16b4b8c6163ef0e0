// px_request_queue: the requests the broker has read from the client port
// and no worker has taken yet.
//
// The broker reads the client port whatever the workers are doing, so that a
// ping is answered at once even while every worker waits on the database; the
// other requests wait here. Each one is held whole (its frames as ZeroMQ
// received them, without copies) with the moment it arrived. Requests leave
// one peer at a time in turn (round robin over the peers that have any
// waiting, first in first out within a peer), so one client's flood delays
// another client's request by at most one request per flooding peer and
// worker. The queue is bounded by count and bytes; when it is full the broker
// stops reading until a worker has taken one.
//
// Thread-safety: belongs to the broker's thread.
#pragma once

#include <zmq.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// One request as read from the client port: routing envelope, empty
// delimiter, header frame and whatever follows.
class px_held_request {
 public:
  using clock = std::chrono::steady_clock;

  px_held_request() = default;
  ~px_held_request();
  px_held_request(px_held_request&& other) noexcept;
  px_held_request& operator=(px_held_request&& other) noexcept;
  px_held_request(const px_held_request&) = delete;
  px_held_request& operator=(const px_held_request&) = delete;

  // Reads one whole request from socket without waiting; false when none is
  // waiting.
  bool receive(void* socket);

  // The routing id of the peer (the first frame).
  std::string peer() const;
  // The frame after the empty delimiter, or null when there is none.
  const zmq_msg_t* header() const;
  // Sends the frames up to and with the delimiter, then `reply` as the last
  // frame (the request's frames are spent).
  bool answer(void* socket, const void* reply, std::size_t size);
  // Sends `prefix` (a routing id), then every frame; the frames are spent.
  // False, with the frames kept, when the prefix could not be sent (the
  // peer it names has gone).
  bool forward(void* socket, const std::string& prefix);

  clock::time_point arrival() const { return arrival_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void close() noexcept;
  std::size_t delimiter() const;

  std::vector<zmq_msg_t> frames_;
  clock::time_point arrival_{};
  std::size_t bytes_ = 0;
};

class px_request_queue {
 public:
  static constexpr std::size_t max_requests = 4096;
  static constexpr std::size_t max_bytes = std::size_t{64} << 20;

  bool empty() const { return count_ == 0; }
  bool full() const { return count_ >= max_requests || bytes_ >= max_bytes; }
  std::size_t size() const { return count_; }

  void push(px_held_request request);
  // The next request in turn; none when empty.
  std::optional<px_held_request> pop();
  // Drops every request (nobody will serve them).
  void clear();

 private:
  std::unordered_map<std::string, std::deque<px_held_request>> by_peer_;
  std::deque<std::string> turn_;  // peers with requests waiting, in turn
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
};
