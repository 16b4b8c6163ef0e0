// Records of the worker <-> session-thread exchange. They never leave the
// process and are never encoded: a record crosses the in-process socket as
// its 8-byte address, and ownership travels with it (the session thread
// deletes requests, the receiver of a reply deletes the reply), always
// through a pointer to mx_WS_base.
//
// Requests (mx_WS_*) carry an even px_inproc_code; each reply (mx_SW_*)
// carries its request's code plus one. A record's code is set by its type's
// constructor and never changes.
//
// Thread-safety: a record is touched by one thread at a time (the sender
// until the send, the receiver after it).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "server/core/px_hash.h"
#include "server/core/px_token.h"
#include "server/protocol/px_lease_results.h"

enum class px_inproc_code : std::uint32_t {
  P_REQUEST_LEASE = 0,
  P_GET_EXISTING_LEASE = 2,
  P_CHUNK_RECEIVED = 4,
  P_GET_CLEANING_LIST = 6,
  P_LOG_IN = 8,
  P_LOG_OUT = 10,
  P_VERIFY_TOKEN = 12,
  P_REQUEST_USERNAME = 14,
};

// The code of the reply to a request code.
constexpr px_inproc_code px_reply_code(px_inproc_code request) {
  return static_cast<px_inproc_code>(static_cast<std::uint32_t>(request) + 1);
}

struct mx_WS_base {
  const px_inproc_code code;

  explicit mx_WS_base(px_inproc_code c) : code(c) {}
  virtual ~mx_WS_base() = default;
};

// Base of a request record of the given code.
template <px_inproc_code Code>
struct mx_WS_request : mx_WS_base {
  static constexpr px_inproc_code kCode = Code;
  mx_WS_request() : mx_WS_base(Code) {}
};

// Base of the reply record to a request of the given code.
template <px_inproc_code RequestCode>
struct mx_SW_reply : mx_WS_base {
  static constexpr px_inproc_code kCode = px_reply_code(RequestCode);
  mx_SW_reply() : mx_WS_base(kCode) {}
};

struct mx_WS_request_lease : mx_WS_request<px_inproc_code::P_REQUEST_LEASE> {
  std::string user_name;
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
  std::int32_t file_size = 0;
};

struct mx_SW_request_lease : mx_SW_reply<px_inproc_code::P_REQUEST_LEASE> {
  std::string user_name;
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
  px_lease_getting_result result{};
  px_bitmap received_chunks;
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
  // Refused because the account holds as many open uploads as it may.
  bool account_cap_reached = false;
  // The account's idle uploads given up to make room: their temporary files
  // are the asker's to remove.
  std::vector<px_BLAKE2bHash> given_up;
};

struct mx_WS_get_existing_lease : mx_WS_request<px_inproc_code::P_GET_EXISTING_LEASE> {
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
};

struct mx_SW_get_existing_lease : mx_SW_reply<px_inproc_code::P_GET_EXISTING_LEASE> {
  px_BLAKE2bHash file_hash;
  px_bitmap received_chunks;
  std::int32_t file_size = 0;  // as announced; with the plan it fixes the last chunk's length
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
};

struct mx_WS_chunk_received : mx_WS_request<px_inproc_code::P_CHUNK_RECEIVED> {
  px_BLAKE2bHash file_hash;
  std::uint64_t tenant_id = 0;
  std::int32_t chunk_index = 0;
};

struct mx_SW_chunk_received : mx_SW_reply<px_inproc_code::P_CHUNK_RECEIVED> {
  px_bitmap received_chunks;
  std::int32_t file_size = 0;
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
  px_chunk_result result{};
  // With CHUNK_NO_LEASE: another user holds the lease of this content, so
  // its temporary file is not the caller's to remove.
  bool held_by_another = false;
};

struct mx_WS_cleaning_list : mx_WS_request<px_inproc_code::P_GET_CLEANING_LIST> {};

struct mx_SW_cleaning_list : mx_SW_reply<px_inproc_code::P_GET_CLEANING_LIST> {
  // (tenant id, digest) of every upload given up, in lease-table order.
  std::vector<std::pair<std::uint64_t, px_BLAKE2bHash>> cleaning_list;
  // (tenant id, digest) of every lease still held after the clean-up: the
  // temporary files that must stay.
  std::vector<std::pair<std::uint64_t, px_BLAKE2bHash>> live_leases;
};

struct mx_WS_log_in : mx_WS_request<px_inproc_code::P_LOG_IN> {
  std::uint64_t tenant_id = 0;
  std::string user_name;
  std::int64_t role = 0;
};

struct mx_SW_log_in : mx_SW_reply<px_inproc_code::P_LOG_IN> {
  std::uint64_t tenant_id = 0;
  std::string user_name;
  px_token token;
};

struct mx_WS_log_out : mx_WS_request<px_inproc_code::P_LOG_OUT> {
  std::uint64_t session_id = 0;
};

struct mx_SW_log_out : mx_SW_reply<px_inproc_code::P_LOG_OUT> {
  bool result = false;
};

struct mx_WS_verify_token : mx_WS_request<px_inproc_code::P_VERIFY_TOKEN> {
  px_token token;
};

struct mx_SW_verify_token : mx_SW_reply<px_inproc_code::P_VERIFY_TOKEN> {
  bool valid = false;
};

struct mx_WS_get_user_name : mx_WS_request<px_inproc_code::P_REQUEST_USERNAME> {
  px_token token;
};

struct mx_SW_get_user_name : mx_SW_reply<px_inproc_code::P_REQUEST_USERNAME> {
  std::string user_name;  // empty when the token's session is unknown
};
