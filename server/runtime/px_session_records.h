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
// An upload chunk asks once (P_UPLOAD_CHUNK): the session thread finds the
// caller's own lease, checks the chunk against its plan, marks it and
// answers with one verdict, the lease's plan and its assembly.
//
// Thread-safety: as every exchange record, touched by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/protocol/px_inproc_records.h"
#include "server/runtime/px_upload_assembly.h"

inline constexpr px_inproc_code P_DROP_LEASE = static_cast<px_inproc_code>(64);
inline constexpr px_inproc_code P_UPLOAD_CHUNK = static_cast<px_inproc_code>(80);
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

// What the session thread made of an upload chunk.
enum class px_chunk_verdict {
  more_needed,       // marked; chunks still missing
  all_received,      // marked; it completed the lease
  already_complete,  // the lease was complete before this chunk
  digest_mismatch,   // not marked (the chunk's bytes do not match its digest)
  outside_plan,      // not marked (index outside the plan)
  wrong_length,      // not marked (length differs from the plan's)
  no_lease,          // the caller holds no lease for the content
};

struct mx_WS_upload_chunk : mx_WS_request<P_UPLOAD_CHUNK> {
  std::string user_name;
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
  std::int32_t chunk_index = 0;
  std::int64_t chunk_length = 0;
  bool digest_matches = false;  // the body's digest equals the chunk digest sent
};

struct mx_SW_upload_chunk : mx_SW_reply<P_UPLOAD_CHUNK> {
  px_chunk_verdict verdict = px_chunk_verdict::no_lease;
  px_bitmap received_chunks;  // after the mark
  std::int32_t file_size = 0;
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
  bool held_by_another = false;                  // with no_lease: another user holds the lease
  std::shared_ptr<px_upload_assembly> assembly;  // the lease's, when there is one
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
