// A benchmark's client of the server or of its bare baseline: a CURVE client
// socket (REQ, one request at a time, or DEALER, several in flight) on
// 127.0.0.1:port with a key pair of its own. A request is one MessagePack
// header frame and an optional raw data frame, and so is a reply.
//
// Not thread-safe: one client per thread.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/protocol/px_msg.h"

class bench_client {
 public:
  enum class kind { req, dealer };
  bench_client(void* ctx, int port, const std::string& server_public_key, kind k = kind::req);
  ~bench_client();
  bench_client(const bench_client&) = delete;
  bench_client& operator=(const bench_client&) = delete;

  // Sends a header frame and, unless body is empty, a data frame after it.
  void sendFrames(std::string_view header, std::string_view body = {});
  // Receives one reply: its header frame (kept, see header()) and, when there
  // is one, its data frame into data (its size returned; -1 without one).
  // Throws on a time-out (30 s) or a data frame larger than capacity.
  std::int64_t receiveFrames(char* data = nullptr, std::size_t capacity = 0);
  // The header frame of the last reply.
  std::string_view header() const { return {buffer_.data(), header_size_}; }

  template <typename Request>
  void send(const Request& request, std::string_view body = {}) {
    sendFrames(encoded(request), body);
  }
  // Receives a reply and decodes its header into reply; throws unless it
  // decodes.
  template <typename Reply>
  std::int64_t receive(Reply& reply, char* data = nullptr, std::size_t capacity = 0) {
    const std::int64_t size = receiveFrames(data, capacity);
    if (!msg::deserialized(buffer_.data(), static_cast<int>(header_size_), reply))
      throw std::runtime_error("a reply does not decode");
    return size;
  }
  // send + receive; throws unless the reply is of the expected operation.
  template <typename Request, typename Reply>
  void call(const Request& request, Reply& reply) {
    send(request);
    receive(reply);
    if (reply.op != Reply{}.op) throw std::runtime_error("unexpected reply " + std::to_string(int(reply.op)));
  }

  // The request's header frame.
  template <typename Request>
  std::string encoded(const Request& request) {
    int size = 0;
    if (!msg::serialized(request, buffer_.data(), static_cast<int>(buffer_.size()), size))
      throw std::runtime_error("a request does not encode");
    return std::string(buffer_.data(), static_cast<std::size_t>(size));
  }

 private:
  void* socket_ = nullptr;
  kind kind_;
  std::vector<char> buffer_ = std::vector<char>(1 << 22);
  std::size_t header_size_ = 0;
};
