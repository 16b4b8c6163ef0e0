// The initial password hash of the seed accounts: where it comes from, how
// it is checked, and how a password is turned into one.
//
// The hash is an Argon2id string of the form libsodium's crypto_pwhash_str
// writes. It is taken from the environment variable QUORVEX_SEED_PASSWORD_HASH
// when that is set and not empty, else from the first line of the file
// settings/seed_password_hash beside the program.
//
// Stateless; thread-safe (libsodium is initialised on first use).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace dv_schema {

inline constexpr const char* k_seed_hash_env = "QUORVEX_SEED_PASSWORD_HASH";
inline constexpr const char* k_seed_hash_file = "settings/seed_password_hash";

// A seed hash, or the English reason why there is none usable.
struct seed_hash_lookup {
  std::string hash;
  std::string error;

  bool ok() const { return error.empty(); }
  // Wraps a hash given directly, checked with check_seed_password_hash.
  static seed_hash_lookup from_text(std::string_view hash);
};

// Empty when hash is a well-formed Argon2id crypto_pwhash_str string (at most
// 127 characters); otherwise an English sentence saying what is wrong.
std::string check_seed_password_hash(std::string_view hash);

// Looks the hash up in the environment, then in program_dir/settings/seed_password_hash,
// and checks it. The error names both places when neither holds a hash.
seed_hash_lookup find_seed_password_hash(const std::filesystem::path& program_dir);

// Argon2id hash (crypto_pwhash_str, interactive limits) of password.
// Throws std::invalid_argument for an empty password and std::runtime_error
// when libsodium fails (out of memory).
std::string hash_password(std::string_view password);

}  // namespace dv_schema
