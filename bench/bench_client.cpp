/*
 * Speaks the benchmark's side of the wire protocol on one CURVE-encrypted ZeroMQ socket. The
 * constructor sets keys and limits and then connects; after that each request goes out through
 * sendFrames and its reply comes back through receiveFrames. The same buffer_ serves for encoding
 * requests and for holding the last reply header, so header() must be read before the next encode
 * or receive.
 */
#include "bench/bench_client.h"

#include <zmq.h>

namespace {

void check(int rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + ": " + zmq_strerror(zmq_errno()));
}

}  // namespace

bench_client::bench_client(void* ctx, int port, const std::string& server_public_key, kind k) : kind_(k) {
  socket_ = zmq_socket(ctx, k == kind::req ? ZMQ_REQ : ZMQ_DEALER);
  if (socket_ == nullptr) throw std::runtime_error("zmq_socket failed");
  // The destructor does not run when a constructor throws, so the catch block closes the socket
  // itself.
  try {
    char public_key[41], secret_key[41];
    check(zmq_curve_keypair(public_key, secret_key), "zmq_curve_keypair");
    check(zmq_setsockopt(socket_, ZMQ_CURVE_SERVERKEY, server_public_key.data(), server_public_key.size()),
          "ZMQ_CURVE_SERVERKEY");
    check(zmq_setsockopt(socket_, ZMQ_CURVE_PUBLICKEY, public_key, 40), "ZMQ_CURVE_PUBLICKEY");
    check(zmq_setsockopt(socket_, ZMQ_CURVE_SECRETKEY, secret_key, 40), "ZMQ_CURVE_SECRETKEY");
    // With zero linger, closing drops unsent messages, so ending the context does not wait for
    // them.
    const int linger = 0, timeout = 30000;
    check(zmq_setsockopt(socket_, ZMQ_LINGER, &linger, sizeof linger), "ZMQ_LINGER");
    check(zmq_setsockopt(socket_, ZMQ_RCVTIMEO, &timeout, sizeof timeout), "ZMQ_RCVTIMEO");
    check(zmq_connect(socket_, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()), "zmq_connect");
  } catch (...) {
    zmq_close(socket_);
    throw;
  }
}

bench_client::~bench_client() { zmq_close(socket_); }

void bench_client::sendFrames(std::string_view header, std::string_view body) {
  const bool more = !body.empty();
  // A REQ socket adds the empty delimiter frame by itself; a DEALER has to send it, and strip it
  // again from the reply.
  if ((kind_ == kind::dealer && zmq_send(socket_, "", 0, ZMQ_SNDMORE) < 0) ||
      zmq_send(socket_, header.data(), header.size(), more ? ZMQ_SNDMORE : 0) < 0 ||
      (more && zmq_send(socket_, body.data(), body.size(), 0) < 0))
    throw std::runtime_error("a request could not be sent");
}

std::int64_t bench_client::receiveFrames(char* data, std::size_t capacity) {
  const auto more = [this] {
    int flag = 0;
    std::size_t length = sizeof flag;
    zmq_getsockopt(socket_, ZMQ_RCVMORE, &flag, &length);
    return flag != 0;
  };
  if (kind_ == kind::dealer && zmq_recv(socket_, buffer_.data(), buffer_.size(), 0) != 0)
    throw std::runtime_error("no reply (or no delimiter)");
  const int size = zmq_recv(socket_, buffer_.data(), buffer_.size(), 0);
  if (size < 0) throw std::runtime_error("no reply");
  // zmq_recv returns the full frame length even when it truncates, so the clamp keeps header()
  // inside buffer_.
  header_size_ = std::min(static_cast<std::size_t>(size), buffer_.size());
  if (!more()) return -1;
  // With the default null buffer and zero capacity, only an empty data frame passes; a non-empty
  // one throws.
  const int data_size = zmq_recv(socket_, data, capacity, 0);
  if (data_size < 0 || static_cast<std::size_t>(data_size) > capacity)
    throw std::runtime_error("a data frame is missing or too large");
  while (more()) zmq_recv(socket_, nullptr, 0, 0);
  return data_size;
}
