// Password hashing and verification of the accounts.
//
// New hashes use libsodium's interactive limits (Argon2id,
// crypto_pwhash_OPSLIMIT_INTERACTIVE / crypto_pwhash_MEMLIMIT_INTERACTIVE);
// a stored hash is verified with the parameters it names. Every computation
// first takes the memory its hash needs from a process-wide budget
// (px_hash_memory_budget, 1 GiB by default) and waits while the budget is
// spent, so a burst of logins queues instead of exhausting memory; a hash
// needing more than the whole budget runs alone.
//
// Verification tells a wrong password apart from a failure to compute (no
// memory, a malformed stored hash), which is a server fault and never a
// refusal of the password.
//
// Thread-safety: the functions may be called from any thread; the budget
// locks itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class px_hash_memory_budget {
 public:
  static constexpr std::size_t default_bytes = std::size_t{1} << 30;

  explicit px_hash_memory_budget(std::size_t bytes = default_bytes) : capacity_(bytes) {}

  // Holds a share of the budget until destroyed.
  class lease {
   public:
    lease(px_hash_memory_budget& budget, std::size_t bytes);
    ~lease();
    lease(const lease&) = delete;
    lease& operator=(const lease&) = delete;

   private:
    px_hash_memory_budget& budget_;
    std::size_t bytes_;
  };

  std::size_t inUse() const;
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t in_use_ = 0;
};

// The budget of the server process.
px_hash_memory_budget& passwordHashBudget();

// Memory in bytes that an Argon2 hash string's "m=" parameter names (KiB in
// the string); nullopt when the string names none.
std::optional<std::size_t> px_hash_memory_of(std::string_view hash);

enum class px_password_verdict { match, mismatch, failed };

// Checks password against the stored hash string.
px_password_verdict px_verify_password(const std::string& hash, std::string_view password,
                                       px_hash_memory_budget& budget = passwordHashBudget());

// A new hash string of password with the interactive limits; nullopt when it
// could not be computed.
std::optional<std::string> px_hash_password(std::string_view password,
                                            px_hash_memory_budget& budget = passwordHashBudget());

// Overwrites the text's bytes (a password once it is no longer needed).
void px_wipe(std::string& text);
