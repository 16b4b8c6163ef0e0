// The server's CURVE secret key, a setting of the deployment.
//
// The key is the 40 Z85 characters on the first line of
// ./settings/curve_server_secret.key, a regular file that only its owner may
// access (no group or other permission bits, e.g. mode 0600). Only the server
// reads it; the console and everything in common/ never do.
//
// Thread-safety: no state is kept; the functions may be called from any
// thread.
#pragma once

#include <filesystem>
#include <string>

#include "common/px_str.h"

namespace px_str {

// Where the deployment keeps the server's CURVE secret key.
inline constexpr char serverSecretKeyFile[] = "./settings/curve_server_secret.key";

// The server's CURVE secret key, read from serverSecretKeyFile (relative to
// the working directory) on every call. Throws
// - px_file_error ("Cannot read ...", "... is not a regular file") when the
//   file cannot be read or is no regular file;
// - std::runtime_error naming the file and the required mode when it grants
//   any access to group or others;
// - std::runtime_error "The server secret key length is not 40 bytes" when
//   its first line is not exactly 40 characters long.
std::string serverSecretKey();

}  // namespace px_str

// Reads a CURVE secret key from `file`; errors as px_str::serverSecretKey().
std::string px_loadServerSecretKey(const std::filesystem::path& file);

// True when public_key (Z85) is the Curve25519 public key of secret_key (Z85).
bool px_keysBelongTogether(const std::string& secret_key, const std::string& public_key);

// Creates a fresh CURVE key pair in `directory`: the secret key file with mode
// 0600 and the public key file with mode 0644, named as above, each holding
// the 40-character key and a newline. Existing files are never overwritten:
// throws std::runtime_error when either file exists or cannot be written.
void px_writeServerKeyPair(const std::filesystem::path& directory);
