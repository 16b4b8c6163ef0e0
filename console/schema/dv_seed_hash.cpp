/*
 * Finds, checks and makes Argon2id password strings with libsodium. A value from the environment
 * or the file is trimmed and passed through from_text, which stores it together with the verdict
 * of check_seed_password_hash; an empty error marks it usable. Checking and hashing both make sure
 * that libsodium is initialised before they call into it.
 */
#include "console/schema/dv_seed_hash.h"

#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace dv_schema {
namespace {

// sodium_init returns 1 when the library is already initialised, so repeated calls count as
// success.
bool sodium_ready() { return sodium_init() >= 0; }

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

seed_hash_lookup seed_hash_lookup::from_text(std::string_view hash) {
  return {std::string(hash), check_seed_password_hash(hash)};
}

std::string check_seed_password_hash(std::string_view hash) {
  if (hash.empty()) return "the seed password hash is empty";
  // crypto_pwhash_STRBYTES is 128 and counts the terminating NUL, so 127 characters pass and 128
  // do not.
  if (hash.size() >= crypto_pwhash_STRBYTES)
    return "the seed password hash is too long for a crypto_pwhash_str string";
  // The check below works on c_str(), which would end at the NUL and leave the rest unexamined.
  if (hash.find('\0') != std::string_view::npos) return "the seed password hash contains a NUL character";
  if (!sodium_ready()) return "libsodium could not be initialised";
  const std::string text(hash);
  // The generic crypto_pwhash_str_needs_rehash also accepts Argon2i strings;
  // the Argon2id one refuses everything but Argon2id.
  if (crypto_pwhash_argon2id_str_needs_rehash(text.c_str(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                              crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) == -1)
    return "the seed password hash is not an Argon2id string of the crypto_pwhash_str form";
  return {};
}

seed_hash_lookup find_seed_password_hash(const std::filesystem::path& program_dir) {
  // A non-empty variable decides the outcome even when its hash is refused or it holds only
  // blanks; the file is read only when the variable is unset or empty.
  if (const char* env = std::getenv(k_seed_hash_env); env != nullptr && *env != '\0') {
    auto found = seed_hash_lookup::from_text(trim(env));
    if (!found.ok()) found.error += std::string(" (from the environment variable ") + k_seed_hash_env + ")";
    return found;
  }
  const auto file = program_dir / k_seed_hash_file;
  std::ifstream in(file);
  if (!in) {
    return {{},
            std::string("no seed password hash: set ") + k_seed_hash_env + " or write the hash to " +
                file.string()};
  }
  std::string first_line;
  // An empty file leaves first_line empty, which from_text reports as an empty hash.
  std::getline(in, first_line);
  auto found = seed_hash_lookup::from_text(trim(first_line));
  if (!found.ok()) found.error += " (from " + file.string() + ")";
  return found;
}

std::string hash_password(std::string_view password) {
  if (password.empty()) throw std::invalid_argument("the password is empty");
  if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("crypto_pwhash_str failed (out of memory)");
  return out;
}

}  // namespace dv_schema
