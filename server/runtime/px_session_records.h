// px_session_records: the records of the session exchange, with the lease
// calls that name their owner.
//
// The lease look-up and chunk report of the exchange carry no user, so the
// worker side sends them as the derived records below, which add the account
// name of the caller's session; the session thread treats a plain record (no
// owner named) as a call for a lease that does not exist. Dropping a lease is
// an operation of its own (P_DROP_LEASE, reply code + 1), numbered apart from
// the catalogue so that every code above the catalogue's last stays unknown.
//
// Thread-safety: as every exchange record, touched by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "server/protocol/px_inproc_records.h"

inline constexpr px_inproc_code P_DROP_LEASE = static_cast<px_inproc_code>(64);
inline constexpr px_inproc_code P_ADMIT_SESSION = static_cast<px_inproc_code>(66);

// The highest code of the shared catalogue (the user-name reply).
inline constexpr std::uint32_t px_last_catalogue_code = 15;

struct mx_WS_get_own_lease : mx_WS_get_existing_lease {
  std::string user_name;
};

struct mx_WS_own_chunk_received : mx_WS_chunk_received {
  std::string user_name;
};

// Logoff: ends the session of this token if, and only if, the token is its
// current one, in one step of the session thread.
struct mx_WS_log_out_token : mx_WS_log_out {
  px_token token;
};

struct mx_WS_drop_lease : mx_WS_request<P_DROP_LEASE> {
  std::string user_name;
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
};

struct mx_SW_drop_lease : mx_SW_reply<P_DROP_LEASE> {
  bool result = false;  // whether the user held the lease
};

// The token checked as P_VERIFY_TOKEN checks it (a valid token renews its
// session) and, for a valid token when with_account is set, the account name
// as P_REQUEST_USERNAME tells it, in one step of the session thread.
struct mx_WS_admit_session : mx_WS_request<P_ADMIT_SESSION> {
  px_token token;
  bool with_account = false;
};

struct mx_SW_admit_session : mx_SW_reply<P_ADMIT_SESSION> {
  bool valid = false;
  std::string user_name;  // empty unless valid and asked for
};
