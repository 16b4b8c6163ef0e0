// libFuzzer target: the console's reading of a status-probe reply. The input
// is cut into one to four frames, which a stand-in server sends as its answer
// over an in-process REQ/ROUTER pair; the reading must not fail whatever the
// frames hold, and what it reports matches them.
#include <fuzzer/FuzzedDataProvider.h>
#include <zmq.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/dv_status_probe.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

// The console's REQ socket and the stand-in server's ROUTER, made once.
struct probe_pair {
  void* context = zmq_ctx_new();
  void* server = zmq_socket(context, ZMQ_ROUTER);
  void* console = zmq_socket(context, ZMQ_REQ);

  probe_pair() {
    require(zmq_bind(server, "inproc://status_probe_fuzz") == 0);
    require(zmq_connect(console, "inproc://status_probe_fuzz") == 0);
  }
};

std::string receive(void* socket) {
  zmq_msg_t message;
  zmq_msg_init(&message);
  require(zmq_msg_recv(&message, socket, 0) >= 0);
  std::string bytes(static_cast<const char*>(zmq_msg_data(&message)), zmq_msg_size(&message));
  zmq_msg_close(&message);
  return bytes;
}

bool more(void* socket) {
  int more = 0;
  size_t size = sizeof more;
  return zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &size) == 0 && more != 0;
}

// Drops what the console left unread, so that the next question can be asked.
void drain(void* socket) {
  while (more(socket)) receive(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static probe_pair pair;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> frames(input.ConsumeIntegralInRange<std::size_t>(1, 4));
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) frames[i] = input.ConsumeRandomLengthString(256);
  frames.back() = input.ConsumeRemainingBytesAsString();

  require(zmq_send(pair.console, dv_version_request, sizeof dv_version_request, 0) >= 0);
  const std::string peer = receive(pair.server);
  require(receive(pair.server).empty());  // the REQ socket's delimiter
  require(receive(pair.server) == std::string(dv_version_request, sizeof dv_version_request));
  zmq_send(pair.server, peer.data(), peer.size(), ZMQ_SNDMORE);
  zmq_send(pair.server, "", 0, ZMQ_SNDMORE);
  for (std::size_t i = 0; i < frames.size(); ++i)
    zmq_send(pair.server, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);

  const dv_probe_result result = dv_read_probe_reply(pair.console);
  drain(pair.console);
  require(result.alive == !frames[0].empty());
  if (result.version) require(frames.size() >= 2 && *result.version == frames[1]);
  if (result.alive && frames.size() >= 2 && frames[0] == "version") require(result.version.has_value());
  return 0;
}
