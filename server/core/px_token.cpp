#include "server/core/px_token.h"

#include <sodium.h>

#include <cstring>

px_token& px_token::genNewToken(uint64_t session_id, uint64_t tenant_id, int64_t role_bits) {
  sessionId = session_id;
  tenantId = tenant_id;
  role = role_bits;
  std::memset(random, 0, sizeof random);
  randombytes_buf(random, sizeof random);
  return *this;
}

bool px_token::operator==(const px_token& other) const {
  if (sessionId != other.sessionId || tenantId != other.tenantId || role != other.role) return false;
  return crypto_verify_32(random, other.random) == 0;
}

bool px_token::operator!=(const px_token& other) const { return !(*this == other); }

std::string px_token::to_string() const {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, *this);
  return std::string(buffer.data(), buffer.size());
}

std::string px_token::to_string(const px_token& token) { return token.to_string(); }

px_token px_token::to_object(const std::string& bytes) {
  // No container or text in the input can be longer than the input itself,
  // so declared sizes beyond it are refused before anything is allocated.
  const std::size_t bound = bytes.size();
  const msgpack::unpack_limit limit(bound, bound, bound, bound, bound, 32);
  msgpack::object_handle handle = msgpack::unpack(bytes.data(), bytes.size(), nullptr, nullptr, limit);
  px_token token;
  handle.get().convert(token);
  return token;
}
