#include "px_str.h"

#include <fstream>
#include <stdexcept>

namespace {

constexpr char kPublicKeyLengthError[] = "The server public key length is not 40 bytes";

}  // namespace

std::string px_loadServerPublicKey(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  if (!in || !std::getline(in, line)) throw std::runtime_error(kPublicKeyLengthError);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.size() != px_str::curve_key_length) throw std::runtime_error(kPublicKeyLengthError);
  return line;
}

std::string px_str::serverPubKey() { return px_loadServerPublicKey(serverPubKeyFile); }
