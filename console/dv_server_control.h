// The console's two channels to the server: the control socket on which the
// stop command goes, and one status poll over the status probe.
//
// Thread-safety: the control socket is used by one thread (the UI thread);
// a poll works on the status object its caller guards and on a probe socket
// of its own.
#pragma once

#include <filesystem>
#include <string>

#include "common/px_zmqSocket.h"
#include "console/dv_server_status.h"

// A PAIR socket connected to endpoint that never queues a message for a peer
// that is not connected (ZMQ_IMMEDIATE) and never waits at close (linger 0).
// Connecting does not need the server to run. Throws std::runtime_error.
px_zmqPairSocket dv_open_control_socket(void* zmq_context, const std::string& endpoint);

// Sends the 9 bytes "TERMINATE" without waiting; true when ZeroMQ took it
// (false at once when no server is connected).
bool dv_send_terminate(px_zmqPairSocket& control);

// One status poll at now: label and badge from the previous probe, then a
// probe of the server at work_port with the public key read from
// public_key_file. Any failure of this poll (a work-port text that is no
// port, a missing key, a socket error) counts as "not running"; nothing is
// thrown.
void dv_poll_status(dv_server_status& status, void* zmq_context, const std::string& work_port,
                    const std::filesystem::path& public_key_file, dv_server_status::clock::time_point now);
