#include "console/dv_server_control.h"

#include <zmq.h>

#include "common/px_str.h"
#include "console/dv_status_probe.h"
#include "console/dv_validators.h"
#include "console/dv_zmq_option.h"

px_zmqPairSocket dv_open_control_socket(void* zmq_context, const std::string& endpoint) {
  px_zmqPairSocket socket(zmq_context, endpoint, /*connect=*/true);
  dv_set_int_option(socket.get(), ZMQ_IMMEDIATE, 1);
  dv_set_int_option(socket.get(), ZMQ_LINGER, 0);
  socket.launch();
  return socket;
}

bool dv_send_terminate(px_zmqPairSocket& control) {
  static constexpr char command[] = "TERMINATE";
  return zmq_send(control.get(), command, sizeof command - 1, ZMQ_DONTWAIT) == sizeof command - 1;
}

void dv_poll_status(dv_server_status& status, void* zmq_context, const std::string& work_port,
                    const std::filesystem::path& public_key_file, dv_server_status::clock::time_point now) {
  status.begin_poll(now);
  dv_probe_result result;
  try {
    if (dv_validators::isValidPort(work_port))
      result = dv_probe_server(zmq_context, work_port, px_loadServerPublicKey(public_key_file));
  } catch (const std::exception&) {
    result = {};
  }
  status.record_probe(result);
}
