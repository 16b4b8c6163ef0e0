// Verdicts of the upload-lease manager, carried in the session exchange and,
// for the lease verdict, in the upload-prepare reply (where 0 means the file
// was already stored and no lease was asked for).
//
// Thread-safety: constants.
#pragma once

#include <cstdint>

#include <msgpack.hpp>

enum class px_lease_getting_result : std::int32_t {
  LEASE_GRANTED = 1,
  LEASE_IN_USE = 2,
  LEASE_COMPLETED = 3,
  LEASE_UNAVAILABLE = 4,
};

enum class px_chunk_result : std::int32_t {
  CHUNK_MORE_NEEDED = 1,
  CHUNK_ALL_RECEIVED = 2,
  CHUNK_NO_LEASE = 3,
};

MSGPACK_ADD_ENUM(px_lease_getting_result)
MSGPACK_ADD_ENUM(px_chunk_result)
