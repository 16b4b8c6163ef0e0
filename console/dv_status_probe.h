// The status probe: asks the server on its client port for its version.
//
// One probe makes a fresh CURVE REQ socket to 127.0.0.1 at the work port
// (100 ms receive time-out, linger 0), sends the MessagePack array [4005] and
// waits for one answer.
//
// Thread-safety: the socket lives and dies inside one call; the context may
// be shared with other threads.
#pragma once

#include <optional>
#include <string>

struct dv_probe_result {
  bool alive = false;                  // a non-empty first frame arrived
  std::optional<std::string> version;  // set when the answer was "version" + text
};

// The 4 bytes of the request: MessagePack [4005].
inline constexpr char dv_version_request[] = {'\x91', '\xCD', '\x0F', '\xA5'};

// Probes the server at "tcp://127.0.0.1:<work_port>" with the server's CURVE
// public key. Throws std::runtime_error when the socket cannot be created or
// connected (an invalid port text, a key of the wrong length).
dv_probe_result dv_probe_server(void* zmq_context, const std::string& work_port,
                                const std::string& server_public_key);

// Reads the answer to the version request from socket, which has sent it:
// alive once a non-empty first frame arrives; the version is the second
// frame when the first starts with "version" (or is a beginning of it) and
// a second frame follows. Frames beyond the second stay unread.
dv_probe_result dv_read_probe_reply(void* socket);
