#include "server/core/px_curve_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/px_unique_fd.h"

namespace {

constexpr char kSecretKeyLengthError[] = "The server secret key length is not 40 bytes";

// Reads a key plus one byte, enough to tell a 40-character first line from a
// longer one.
std::string readFirstLine(int fd) {
  std::string line;
  char chunk[64];
  while (line.size() <= px_str::curve_key_length + 1) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

void writeNewFile(const std::filesystem::path& file, const char* key, mode_t mode) {
  px_unique_fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0)
    throw std::runtime_error("Cannot create the key file " + file.string() + ": " + std::strerror(errno));
  std::string text = std::string(key, px_str::curve_key_length) + "\n";
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (!fd.close() || !written) {
    ::unlink(file.c_str());
    throw std::runtime_error("Cannot write the key file " + file.string());
  }
}

}  // namespace

std::string px_loadServerSecretKey(const std::filesystem::path& file) {
  px_unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw std::runtime_error(kSecretKeyLengthError);
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw std::runtime_error(kSecretKeyLengthError);
  if (!S_ISREG(status.st_mode) || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0)
    throw std::runtime_error("The server secret key file " + file.string() +
                             " must be a regular file readable by its owner only (mode 0600)");
  std::string key = readFirstLine(fd.get());
  if (key.size() != px_str::curve_key_length) throw std::runtime_error(kSecretKeyLengthError);
  return key;
}

std::string px_str::serverSecretKey() { return px_loadServerSecretKey(serverSecretKeyFile); }

void px_writeServerKeyPair(const std::filesystem::path& directory) {
  char publicKey[41] = {};
  char secretKey[41] = {};
  if (zmq_curve_keypair(publicKey, secretKey) != 0)
    throw std::runtime_error(std::string("Failed to generate key pair:") + zmq_strerror(zmq_errno()));
  const auto secretFile = directory / std::filesystem::path(px_str::serverSecretKeyFile).filename();
  writeNewFile(secretFile, secretKey, 0600);
  try {
    writeNewFile(directory / std::filesystem::path(px_str::serverPubKeyFile).filename(), publicKey, 0644);
  } catch (...) {
    ::unlink(secretFile.c_str());
    throw;
  }
}
