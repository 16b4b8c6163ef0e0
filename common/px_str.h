// Endpoint names shared by the server and the console, and the loader of the
// server's CURVE public key.
//
// The endpoints are compile-time constants. The CURVE key pair is a setting of
// the deployment, kept in files below ./settings/ and never in the code; only
// the public half is reachable from here (the secret half is read by the
// server alone, see server/core/px_curve_keys.h).
//
// Thread-safety: the constants are immutable; the loaders keep no state and
// may be called from any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace px_str {

// The broker's back end (a ROUTER); every worker's REP socket connects here.
inline constexpr char dealer_addr[] = "inproc://5bbe02b3_5b4c_4014_aa1a_31017fb15a2f";
// The session thread's REP socket; workers and the timer connect REQ sockets.
inline constexpr char session_addr[] = "inproc://055baea8_d2eb_4096_abb1_989705fe77a6";
// Control endpoint: the server binds a PAIR socket, the console connects one.
inline constexpr char proxy_ctrl_addr[] = "tcp://127.0.0.1:6523";

// Length of a CURVE key in its Z85 text form.
inline constexpr std::size_t curve_key_length = 40;
// A key file is a key and a line end; anything much larger is not one.
inline constexpr std::size_t max_key_file_bytes = 4096;

// Where the deployment keeps the server's CURVE public key.
inline constexpr char serverPubKeyFile[] = "./settings/curve_server_public.key";

// The server's CURVE public key, read from serverPubKeyFile (relative to the
// working directory) on every call. Throws px_file_error (common/
// px_regular_file.h) when the file cannot be read or is no regular file, and
// std::runtime_error "The server public key length is not 40 bytes" when its
// first line is not exactly 40 characters long.
std::string serverPubKey();

}  // namespace px_str

// Reads a CURVE public key (the 40 characters on the first line of `file`).
// Errors as px_str::serverPubKey().
std::string px_loadServerPublicKey(const std::filesystem::path& file);
