/*
 * Hashes and checks passwords with libsodium while a shared budget bounds the memory that running
 * computations hold together. Verification reads the memory cost out of the stored string, checks
 * that the string decodes, takes a lease for that amount and only then computes; hashing leases
 * the fixed interactive amount. A lease blocks its thread in the constructor until its share fits
 * and gives the share back in the destructor.
 */
#include "server/runtime/px_password.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace {

// The string decodes as an Argon2id or Argon2i hash of libsodium's form.
bool wellFormed(const std::string& hash) {
  // The needs_rehash calls return 0 or 1 for a string they can decode and -1 otherwise. Only -1
  // matters here, so the limits compared against do not affect the result.
  constexpr unsigned long long any_ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  constexpr std::size_t any_memory = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (hash.rfind("$argon2id$", 0) == 0)
    return crypto_pwhash_argon2id_str_needs_rehash(hash.c_str(), any_ops, any_memory) != -1;
  if (hash.rfind("$argon2i$", 0) == 0)
    return crypto_pwhash_argon2i_str_needs_rehash(hash.c_str(), any_ops, any_memory) != -1;
  return false;
}

bool memoryAvailable(std::size_t bytes) {
  void* room = std::malloc(bytes);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

}  // namespace

// The share is capped at the capacity, since a larger one could never satisfy the wait. With a 1
// GiB budget, a 2 GiB hash leases 1 GiB and starts once in_use_ is 0.
px_hash_memory_budget::lease::lease(px_hash_memory_budget& budget, std::size_t bytes)
    : budget_(budget), bytes_(std::min(bytes, budget.capacity_)) {
  std::unique_lock lock(budget_.mutex_);
  budget_.freed_.wait(lock, [&] { return budget_.in_use_ + bytes_ <= budget_.capacity_; });
  budget_.in_use_ += bytes_;
}

px_hash_memory_budget::lease::~lease() {
  {
    std::lock_guard lock(budget_.mutex_);
    budget_.in_use_ -= bytes_;
  }
  // Waiters need different amounts, so all are woken: a single one might still not fit while
  // another would.
  budget_.freed_.notify_all();
}

std::size_t px_hash_memory_budget::inUse() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

px_hash_memory_budget& passwordHashBudget() {
  static px_hash_memory_budget budget;
  return budget;
}

std::optional<std::size_t> px_hash_memory_of(std::string_view hash) {
  // "$argon2id$v=19$m=65536,t=2,p=1$salt$hash"
  const std::size_t at = hash.find("$m=");
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = hash.data() + at + 3;
  const char* last = hash.data() + hash.size();
  std::size_t kib = 0;
  const auto [end, error] = std::from_chars(first, last, kib);
  // The bound keeps the shift from KiB to bytes from overflowing. For "m=65536," parsing stops at
  // the comma and the result is 65536 << 10 = 67108864 bytes.
  if (error != std::errc() || end == first || kib > (SIZE_MAX >> 10)) return std::nullopt;
  return kib << 10;
}

px_password_verdict px_verify_password(const std::string& hash, std::string_view password,
                                       px_hash_memory_budget& budget) {
  const std::optional<std::size_t> memory = px_hash_memory_of(hash);
  if (!memory) return px_password_verdict::failed;
  if (!wellFormed(hash)) return px_password_verdict::failed;
  const px_hash_memory_budget::lease share(budget, *memory);
  // libsodium answers -1 both for a wrong password and for a computation it
  // could not make; the memory is therefore asked for first.
  if (!memoryAvailable(*memory)) return px_password_verdict::failed;
  if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0)
    return px_password_verdict::match;
  return px_password_verdict::mismatch;
}

std::optional<std::string> px_hash_password(std::string_view password, px_hash_memory_budget& budget) {
  const px_hash_memory_budget::lease share(budget, crypto_pwhash_MEMLIMIT_INTERACTIVE);
  char hash[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return std::nullopt;
  return std::string(hash);
}

// sodium_memzero is not optimised away as a plain memset could be. The string keeps its length and
// then holds zero bytes.
void px_wipe(std::string& text) {
  if (!text.empty()) sodium_memzero(text.data(), text.size());
}
