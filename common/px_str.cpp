/*
 * Turns a key file into a key string by taking its first line and comparing the length; the
 * characters themselves are not checked here.
 */
#include "px_str.h"

#include "common/px_regular_file.h"

#include <stdexcept>

namespace {

constexpr char kPublicKeyLengthError[] = "The server public key length is not 40 bytes";

}  // namespace

std::string px_loadServerPublicKey(const std::filesystem::path& file) {
  const std::string line = px_firstLine(px_readRegularFile(file, px_str::max_key_file_bytes).content);
  if (line.size() != px_str::curve_key_length) throw std::runtime_error(kPublicKeyLengthError);
  return line;
}

std::string px_str::serverPubKey() { return px_loadServerPublicKey(serverPubKeyFile); }
