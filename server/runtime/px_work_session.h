// px_work_session: the worker side of the exchange with the session thread.
//
// Every function sends one request record over the calling thread's REQ socket
// towards px_str::session_addr and waits for the answer. Each returns the
// owned typed reply, or null when the exchange failed (time-out, a message of
// the wrong length, a reply of the wrong kind; each logged at critical level)
// or, for get_existing_lease, when the caller holds no such lease. A null from
// verify_token counts as a refused token.
//
// Upload leases belong to the user who asked for them: every lease call names
// that user (the account name of the caller's session), and another user's
// lease is treated as absent.
//
// Thread-safety: a socket is used by its owning thread alone; the functions
// keep no state of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "server/runtime/px_session_records.h"

namespace work_session {

// Sends the request (ownership passes to the session thread once sent) and
// returns the reply record, possibly null.
std::unique_ptr<mx_WS_base> sendRecvMsg(void* socket, std::unique_ptr<mx_WS_base> request);

std::unique_ptr<mx_SW_request_lease> request_lease(void* socket, const std::string& user_name,
                                                   const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                   std::int32_t file_size);
std::unique_ptr<mx_SW_get_existing_lease> get_existing_lease(void* socket, const std::string& user_name,
                                                             const px_BLAKE2bHash& file_hash,
                                                             std::uint64_t tenant_id);
std::unique_ptr<mx_SW_chunk_received> chunk_received(void* socket, const std::string& user_name,
                                                     const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                     std::int32_t chunk_index);
// The one question of an upload chunk: the user's lease, the chunk checked
// against its plan and marked (see mx_WS_upload_chunk).
std::unique_ptr<mx_SW_upload_chunk> upload_chunk(void* socket, const std::string& user_name,
                                                 const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                 std::int32_t chunk_index, std::int64_t chunk_length,
                                                 bool digest_matches);
// Removes the user's lease (for example after a completed upload failed its
// final check); the reply's `result` tells whether there was one.
std::unique_ptr<mx_SW_drop_lease> drop_lease(void* socket, const std::string& user_name,
                                             const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id);
std::unique_ptr<mx_SW_cleaning_list> get_cleaning_list(void* socket);
std::unique_ptr<mx_SW_log_in> log_in(void* socket, std::uint64_t tenant_id, const std::string& user_name,
                                     std::int64_t role);
std::unique_ptr<mx_SW_log_out> log_out(void* socket, std::uint64_t session_id);
// Ends the token's session if the token is its current one; the reply's
// `result` tells whether it was.
std::unique_ptr<mx_SW_log_out> end_session(void* socket, const px_token& token);
std::unique_ptr<mx_SW_verify_token> verify_token(void* socket, const px_token& token);
std::unique_ptr<mx_SW_get_user_name> get_user_name(void* socket, const px_token& token);
// The token's verdict and, when with_account is set and the token is valid,
// the session's account name, in one question. A null counts as a refused
// token.
std::unique_ptr<mx_SW_admit_session> admit_session(void* socket, const px_token& token, bool with_account);

}  // namespace work_session
