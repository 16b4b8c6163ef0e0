// libFuzzer target: the password-hash string stored for an account (or given
// as the seed accounts' hash), as a login checks a password against it. The
// input holds the hash string, a zero byte, then the password. Reading the
// string never fails; a string that libsodium cannot use is a failure to
// compute, never a match.
//
// A stored hash names its own cost; the target verifies only strings whose
// memory and pass count are small, so that one input stays fast, and reads
// the cost of every other string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/runtime/px_password.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

// The "t=" pass count of the parameter part (libsodium's form allows no
// comma before it), saturating; 0 when there is none.
unsigned long long passes_of(const std::string& hash) {
  const std::size_t at = hash.find(",t=");
  if (at == std::string::npos) return 0;
  return std::strtoull(hash.c_str() + at + 3, nullptr, 10);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = quorvex_fuzz::text_of(data, size);
  const std::size_t cut = input.find('\0');
  const std::string hash(input.substr(0, cut));
  // A login hands over the request's std::string, never a null view.
  const std::string password(cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1));

  const std::optional<std::size_t> memory = px_hash_memory_of(hash);
  if (!memory) {
    px_hash_memory_budget budget;
    require(px_verify_password(hash, password, budget) == px_password_verdict::failed);
    return 0;
  }
  if (*memory > (std::size_t{1} << 20) || passes_of(hash) > 3) return 0;
  px_hash_memory_budget budget(std::size_t{4} << 20);
  const px_password_verdict verdict = px_verify_password(hash, password, budget);
  require(budget.inUse() == 0);
  if (hash.rfind("$argon2", 0) != 0) require(verdict == px_password_verdict::failed);
  return 0;
}
