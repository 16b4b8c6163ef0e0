/*
 * Sends one version request and turns the reply, or its absence, into a probe result.
 * dv_probe_server sets up the socket and sends; dv_read_probe_reply then judges the frames, so the
 * server can count as alive without giving a version.
 */
#include "console/dv_status_probe.h"

#include <zmq.h>

#include <cstring>
#include <string_view>

#include "common/px_zmqSocket.h"
#include "console/dv_zmq_option.h"

namespace {

// One received ZeroMQ message, released on destruction.
class received_frame {
 public:
  received_frame() { zmq_msg_init(&m_msg); }
  ~received_frame() { zmq_msg_close(&m_msg); }
  received_frame(const received_frame&) = delete;
  received_frame& operator=(const received_frame&) = delete;

  bool receive(void* socket) { return zmq_msg_recv(&m_msg, socket, 0) >= 0; }
  // The view points into the message and is valid only while this frame lives and receives nothing
  // further; the version is therefore copied into a string.
  std::string_view bytes() const {
    auto* self = const_cast<zmq_msg_t*>(&m_msg);
    return {static_cast<const char*>(zmq_msg_data(self)), zmq_msg_size(self)};
  }

 private:
  zmq_msg_t m_msg;
};

bool has_more(void* socket) {
  int more = 0;
  size_t size = sizeof more;
  return zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &size) == 0 && more != 0;
}

}  // namespace

dv_probe_result dv_probe_server(void* zmq_context, const std::string& work_port,
                                const std::string& server_public_key) {
  px_zmqReqSocket socket(zmq_context, "tcp://127.0.0.1:" + work_port, server_public_key);
  dv_set_int_option(socket.get(), ZMQ_RCVTIMEO, 100);
  // Linger 0 drops an unsent request on close, so an absent server cannot hold up the context's
  // shutdown.
  dv_set_int_option(socket.get(), ZMQ_LINGER, 0);
  socket.launch();

  if (zmq_send(socket.get(), dv_version_request, sizeof dv_version_request, 0) < 0) return {};
  return dv_read_probe_reply(socket.get());
}

dv_probe_result dv_read_probe_reply(void* socket) {
  dv_probe_result result;
  received_frame first;
  // A receive time-out and an empty frame both count as not alive.
  if (!first.receive(socket) || first.bytes().empty()) return result;
  result.alive = true;

  constexpr std::string_view tag = "version";
  std::string_view head = first.bytes().substr(0, tag.size());
  // Compares only as many bytes as both have: "vers" and "version2" match, "verb" does not.
  if (tag.substr(0, head.size()) == head && has_more(socket)) {
    received_frame second;
    result.version = second.receive(socket) ? std::string(second.bytes()) : std::string();
  }
  return result;
}
