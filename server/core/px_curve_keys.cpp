/*
 * Loads, checks and creates the server's CURVE key files. Loading takes the first line of a file
 * that only its owner may access and insists on 40 characters. Creation writes the secret file
 * first and the public one second, and removes the secret again if the second fails, so that half
 * a pair is not left behind.
 */
#include "server/core/px_curve_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/px_regular_file.h"
#include "common/px_unique_fd.h"

namespace {

constexpr char kSecretKeyLengthError[] = "The server secret key length is not 40 bytes";

void writeNewFile(const std::filesystem::path& file, const char* key, mode_t mode) {
  // O_EXCL makes an existing file an error, and the throw comes before any unlink, so that file
  // stays untouched.
  px_unique_fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0)
    throw std::runtime_error("Cannot create the key file " + file.string() + ": " + std::strerror(errno));
  std::string text = std::string(key, px_str::curve_key_length) + "\n";
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() comes first in the test so that it runs even after a failed write; a short write also
  // counts as a failure.
  if (!fd.close() || !written) {
    ::unlink(file.c_str());
    throw std::runtime_error("Cannot write the key file " + file.string());
  }
}

}  // namespace

std::string px_loadServerSecretKey(const std::filesystem::path& file) {
  px_regular_file read = px_readRegularFile(file, px_str::max_key_file_bytes);
  // Mode 0600 leaves no bits under the mask 077; 0640 leaves 040 and is refused. The content is
  // already in memory, so it is wiped before the throw.
  if ((read.mode & (S_IRWXG | S_IRWXO)) != 0) {
    sodium_memzero(read.content.data(), read.content.size());
    throw std::runtime_error("The server secret key file " + file.string() +
                             " must be readable by its owner only (mode 0600)");
  }
  std::string key = px_firstLine(read.content);
  sodium_memzero(read.content.data(), read.content.size());
  if (key.size() != px_str::curve_key_length) throw std::runtime_error(kSecretKeyLengthError);
  return key;
}

bool px_keysBelongTogether(const std::string& secret_key, const std::string& public_key) {
  if (secret_key.size() != px_str::curve_key_length || public_key.size() != px_str::curve_key_length)
    return false;
  // The length check above keeps the decoded keys inside these arrays: Z85 turns 5 characters into
  // 4 bytes, so 40 give 32.
  unsigned char secret[32], expected[32], derived[32];
  const bool decoded = zmq_z85_decode(secret, secret_key.c_str()) != nullptr &&
                       zmq_z85_decode(expected, public_key.c_str()) != nullptr;
  const bool match = decoded && crypto_scalarmult_base(derived, secret) == 0 &&
                     sodium_memcmp(derived, expected, sizeof derived) == 0;
  sodium_memzero(secret, sizeof secret);
  return match;
}

std::string px_str::serverSecretKey() { return px_loadServerSecretKey(serverSecretKeyFile); }

void px_writeServerKeyPair(const std::filesystem::path& directory) {
  char publicKey[41] = {};
  char secretKey[41] = {};
  if (zmq_curve_keypair(publicKey, secretKey) != 0)
    throw std::runtime_error(std::string("Failed to generate key pair:") + zmq_strerror(zmq_errno()));
  // filename() drops the ./settings/ part, so the file lands directly in `directory`.
  const auto secretFile = directory / std::filesystem::path(px_str::serverSecretKeyFile).filename();
  writeNewFile(secretFile, secretKey, 0600);
  try {
    writeNewFile(directory / std::filesystem::path(px_str::serverPubKeyFile).filename(), publicKey, 0644);
  } catch (...) {
    ::unlink(secretFile.c_str());
    throw;
  }
}
