// px_token: the session credential a client gets at login and sends back with
// every request that needs a session. It names the session, the tenant and
// the caller's role, and carries 32 random bytes that make it unguessable.
//
// Wire form: a four-element MessagePack array [random (bin 32), sessionId,
// tenantId, role]; a shorter array leaves the missing fields unchanged.
//
// Thread safety: a plain, trivially copyable value; distinct objects may be
// used from any thread. genNewToken needs libsodium to be initialised.
#pragma once

#include <cstdint>
#include <string>

#include "server/core/px_msgpack_array.h"

struct px_token {
  unsigned char random[32] = {};
  uint64_t sessionId = 0;
  uint64_t tenantId = 0;
  int64_t role = 0;

  px_token() = default;
  px_token(uint64_t session_id, uint64_t tenant_id, int64_t role_bits)
      : sessionId(session_id), tenantId(tenant_id), role(role_bits) {}

  // Sets the three numbers and draws a fresh random part.
  px_token& genNewToken(uint64_t session_id, uint64_t tenant_id, int64_t role_bits);

  // The numbers are compared first; the random parts, in constant time, only
  // when all three agree.
  bool operator==(const px_token& other) const;
  bool operator!=(const px_token& other) const;

  // The MessagePack form as a byte string (not printable text).
  std::string to_string() const;
  static std::string to_string(const px_token& token);
  // Decodes the MessagePack form; throws msgpack's exceptions on bad input.
  static px_token to_object(const std::string& bytes);

  PX_MSGPACK_DEFINE_ARRAY(random, sessionId, tenantId, role);
};
