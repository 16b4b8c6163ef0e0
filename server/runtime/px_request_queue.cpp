/*
 * Holds multi-frame ZeroMQ requests and hands them out fairly between peers. A request owns its
 * frames from receive until answer or forward sends them on or close releases them; moves pass
 * that ownership, so each frame has one owner. The queue keeps one FIFO per peer plus a turn list,
 * and its count and byte totals change with each push, pop and clear.
 */
#include "server/runtime/px_request_queue.h"

#include <utility>

namespace {

bool more(const zmq_msg_t& frame) { return zmq_msg_more(const_cast<zmq_msg_t*>(&frame)) != 0; }

}  // namespace

px_held_request::~px_held_request() { close(); }

px_held_request::px_held_request(px_held_request&& other) noexcept
    : frames_(std::move(other.frames_)), arrival_(other.arrival_), bytes_(other.bytes_) {
  other.frames_.clear();
  // bytes_ is copied, not moved, so it must be zeroed here or the emptied source would still
  // report its old size.
  other.bytes_ = 0;
}

px_held_request& px_held_request::operator=(px_held_request&& other) noexcept {
  if (this != &other) {
    close();
    frames_ = std::move(other.frames_);
    arrival_ = other.arrival_;
    bytes_ = other.bytes_;
    other.frames_.clear();
    other.bytes_ = 0;
  }
  return *this;
}

void px_held_request::close() noexcept {
  for (zmq_msg_t& frame : frames_) zmq_msg_close(&frame);
  frames_.clear();
  bytes_ = 0;
}

bool px_held_request::receive(void* socket) {
  close();
  for (;;) {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    // Only the first frame may be missing; the rest of a message is there
    // once its first frame is.
    if (zmq_msg_recv(&frame, socket, frames_.empty() ? ZMQ_DONTWAIT : 0) < 0) {
      zmq_msg_close(&frame);
      return !frames_.empty();
    }
    bytes_ += zmq_msg_size(&frame);
    // The vector entry takes over the frame, so the local one is deliberately not closed.
    frames_.push_back(frame);
    if (!more(frames_.back())) break;
  }
  arrival_ = clock::now();
  return true;
}

std::string px_held_request::peer() const {
  if (frames_.empty()) return {};
  zmq_msg_t& first = const_cast<zmq_msg_t&>(frames_.front());
  return std::string(static_cast<const char*>(zmq_msg_data(&first)), zmq_msg_size(&first));
}

std::size_t px_held_request::delimiter() const {
  // Starts at 1 because frame 0 is the routing id. A result equal to frames_.size() means no
  // delimiter.
  for (std::size_t i = 1; i < frames_.size(); ++i)
    if (zmq_msg_size(const_cast<zmq_msg_t*>(&frames_[i])) == 0) return i;
  return frames_.size();
}

const zmq_msg_t* px_held_request::header() const {
  const std::size_t at = delimiter() + 1;
  return at < frames_.size() ? &frames_[at] : nullptr;
}

bool px_held_request::answer(void* socket, const void* reply, std::size_t size) {
  const std::size_t end = delimiter();
  bool sent = end < frames_.size();
  // For the frames [id, empty, header, body], end is 1: id and delimiter go out with ZMQ_SNDMORE,
  // and the reply closes the message. Without a delimiter nothing is sent and the result is false.
  for (std::size_t i = 0; sent && i <= end; ++i) sent = zmq_msg_send(&frames_[i], socket, ZMQ_SNDMORE) >= 0;
  if (sent) sent = zmq_send(socket, reply, size, 0) >= 0;
  close();
  return sent;
}

bool px_held_request::forward(void* socket, const std::string& prefix) {
  if (zmq_send(socket, prefix.data(), prefix.size(), ZMQ_SNDMORE) < 0) return false;
  for (std::size_t i = 0; i < frames_.size(); ++i)
    if (zmq_msg_send(&frames_[i], socket, i + 1 < frames_.size() ? ZMQ_SNDMORE : 0) < 0) break;
  close();
  return true;
}

void px_request_queue::push(px_held_request request) {
  std::deque<px_held_request>& waiting = by_peer_[request.peer()];
  // A peer is in turn_ exactly once while it has requests waiting, so only its first one adds it.
  if (waiting.empty()) turn_.push_back(request.peer());
  ++count_;
  // Must come before the move, which sets the request's bytes to 0.
  bytes_ += request.bytes();
  waiting.push_back(std::move(request));
}

std::optional<px_held_request> px_request_queue::pop() {
  if (turn_.empty()) return std::nullopt;
  std::string peer = std::move(turn_.front());
  turn_.pop_front();
  auto found = by_peer_.find(peer);
  px_held_request next = std::move(found->second.front());
  found->second.pop_front();
  if (found->second.empty()) {
    by_peer_.erase(found);
  } else {
    // The peer goes to the back of the line: with A1, A2 and B1 pushed in that order, pops give
    // A1, B1, A2.
    turn_.push_back(std::move(peer));
  }
  --count_;
  bytes_ -= next.bytes();
  return next;
}

void px_request_queue::clear() {
  by_peer_.clear();
  turn_.clear();
  count_ = 0;
  bytes_ = 0;
}
