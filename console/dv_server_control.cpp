/*
 * Stops and watches the server over ZeroMQ sockets that live for a single call. A stop connects,
 * waits until the socket can send, hands over one frame and lengthens the linger before the socket
 * closes. A poll refreshes the shown state first and only then probes and records the answer. Both
 * turn standard exceptions into an ordinary outcome.
 */
#include "console/dv_server_control.h"

#include <zmq.h>

#include "common/px_str.h"
#include "console/dv_status_probe.h"
#include "console/dv_validators.h"
#include "console/dv_zmq_option.h"

bool dv_send_terminate(void* zmq_context, const std::string& endpoint,
                       std::chrono::milliseconds connect_wait) {
  static constexpr char command[] = "TERMINATE";
  try {
    px_zmqPairSocket control(zmq_context, endpoint, /*connect=*/true);
    // ZMQ_IMMEDIATE affects only connections made after it is set, so it must come before
    // launch().
    dv_set_int_option(control.get(), ZMQ_IMMEDIATE, 1);
    dv_set_int_option(control.get(), ZMQ_LINGER, 0);
    control.launch();
    zmq_pollitem_t item{control.get(), 0, ZMQ_POLLOUT, 0};
    if (zmq_poll(&item, 1, static_cast<long>(connect_wait.count())) != 1 || !(item.revents & ZMQ_POLLOUT))
      return false;
    if (zmq_send(control.get(), command, sizeof command - 1, ZMQ_DONTWAIT) != sizeof command - 1)
      return false;
    // The frame may still sit in the socket's pipe: give the I/O thread a
    // bounded moment to write it to the connected server (close returns at
    // once either way).
    dv_set_int_option(control.get(), ZMQ_LINGER, static_cast<int>(dv_control_flush_linger.count()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void dv_poll_status(dv_server_status& status, void* zmq_context, const std::string& work_port,
                    const std::filesystem::path& public_key_file, dv_server_status::clock::time_point now) {
  status.begin_poll(now);
  dv_probe_result result;
  try {
    // With an invalid port the default result stands: not alive, no version.
    if (dv_validators::isValidPort(work_port))
      result = dv_probe_server(zmq_context, work_port, px_loadServerPublicKey(public_key_file));
  } catch (const std::exception&) {
    result = {};
  }
  status.record_probe(result);
}
