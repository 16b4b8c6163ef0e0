/*
 * Names the two key files and creates them on first use. dv_ensure_key_pair generates a pair only
 * when it finds neither file, then writes the secret half before the public one, each through
 * write_new_key_file.
 */
#include "console/dv_curve_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <zmq.h>

#include <string>
#include <system_error>

#include "console/dv_unique_fd.h"

std::filesystem::path dv_public_key_path(const std::filesystem::path& settings_dir) {
  return settings_dir / "curve_server_public.key";
}

std::filesystem::path dv_secret_key_path(const std::filesystem::path& settings_dir) {
  return settings_dir / "curve_server_secret.key";
}

namespace {

// Creates path exclusively with mode and writes key and a newline.
bool write_new_key_file(const std::filesystem::path& path, const char* key, mode_t mode) {
  dv_unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return false;
  std::string line = std::string(key) + "\n";
  // The umask may have removed bits at creation, for example 0644 & ~077 = 0600, so the mode is
  // set again explicitly.
  bool ok = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), line) && ::fsync(fd.get()) == 0;
  if (!fd.close() || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool dv_ensure_key_pair(const std::filesystem::path& settings_dir) {
  std::error_code ec;
  bool has_public = std::filesystem::exists(dv_public_key_path(settings_dir), ec);
  bool has_secret = std::filesystem::exists(dv_secret_key_path(settings_dir), ec);
  if (has_public || has_secret) return true;

  // Forty characters and the terminating zero.
  char public_key[41] = {};
  char secret_key[41] = {};
  if (zmq_curve_keypair(public_key, secret_key) != 0) return false;
  bool ok = write_new_key_file(dv_secret_key_path(settings_dir), secret_key, 0600);
  // Without its public half the secret file is removed again; otherwise the next call would find
  // it and generate nothing.
  if (ok && !write_new_key_file(dv_public_key_path(settings_dir), public_key, 0644)) {
    ::unlink(dv_secret_key_path(settings_dir).c_str());
    ok = false;
  }
  sodium_memzero(secret_key, sizeof secret_key);
  return ok;
}
