// The console's two channels to the server: the stop command over a control
// socket of its own, and one status poll over the status probe.
//
// Thread-safety: each stop and each poll makes its socket and closes it
// within the call, so both may run on any thread that shares the context;
// a poll works on the status object its caller guards.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "common/px_zmqSocket.h"
#include "console/dv_server_status.h"

// How long a stop waits for the server's control endpoint to take the
// connection.
inline constexpr std::chrono::milliseconds dv_control_connect_wait{300};
// How long a sent stop may still be written out after the socket is closed.
inline constexpr std::chrono::milliseconds dv_control_flush_linger{1000};

// Sends the 9 bytes "TERMINATE" as one frame to the server's control
// endpoint over a fresh PAIR socket: it connects, waits up to connect_wait
// until the connection stands (ZMQ_IMMEDIATE and linger 0: nothing is queued
// before), sends and closes. A socket kept from one server to the next would be
// reconnected to every later server instance, and ZeroMQ delivers to only
// every other one of them. True when the frame was handed over to a
// connected server; false (nothing queued, nothing sent later) when none took
// the connection in time or the socket could not be made. Never throws.
bool dv_send_terminate(void* zmq_context, const std::string& endpoint,
                       std::chrono::milliseconds connect_wait = dv_control_connect_wait);

// One status poll at now: label and badge from the previous probe, then a
// probe of the server at work_port with the public key read from
// public_key_file. Any failure of this poll (a work-port text that is no
// port, a missing key, a socket error) counts as "not running"; nothing is
// thrown.
void dv_poll_status(dv_server_status& status, void* zmq_context, const std::string& work_port,
                    const std::filesystem::path& public_key_file, dv_server_status::clock::time_point now);
