/*
 * Puts a thread's questions to the session thread over its REQ socket, passing the addresses of
 * heap records instead of serialised data, which works only inside one process. Each typed
 * function fills a request record; exchange() hands it to sendRecvMsg() for one send and one
 * receive, then checks the reply's code before casting it. Ownership travels with the message: the
 * request belongs to the receiver once sent, the reply to the caller once received. A REQ socket
 * alternates strictly between sending and receiving, so a question left unanswered blocks the next
 * one on that socket.
 */
#include "server/runtime/px_work_session.h"

#include <spdlog/spdlog.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>

namespace work_session {
namespace {

// Sends `request` and returns the reply if it is of the expected kind.
template <typename Reply, typename Request>
std::unique_ptr<Reply> exchange(void* socket, std::unique_ptr<Request> request, const char* mismatch_text) {
  // Null covers a failed send, a failed receive and a null address sent as the answer;
  // sendRecvMsg() has logged the first two, and the last passes without a log line.
  std::unique_ptr<mx_WS_base> reply = sendRecvMsg(socket, std::move(request));
  if (!reply) return nullptr;
  // The code is the only evidence of the record's real type, so it must match before the downcast
  // below. A reply of another kind is still owned here and is deleted on return.
  if (reply->code != Reply::kCode) {
    SPDLOG_CRITICAL("{}", mismatch_text);
    return nullptr;
  }
  return std::unique_ptr<Reply>(static_cast<Reply*>(reply.release()));
}

// A lease request naming its owner and the (tenant, digest) key.
template <typename Request>
std::unique_ptr<Request> leaseRequest(const std::string& user_name, const px_BLAKE2bHash& file_hash,
                                      std::uint64_t tenant_id) {
  // Fills the three fields the lease records share. Callers add their own fields before
  // exchange(), because the record must not be touched once it has been sent.
  auto request = std::make_unique<Request>();
  request->user_name = user_name;
  request->file_hash = file_hash;
  request->tenant_id = tenant_id;
  return request;
}

}  // namespace

std::unique_ptr<mx_WS_base> sendRecvMsg(void* socket, std::unique_ptr<mx_WS_base> request) {
  // The message body is this pointer's own bytes, 8 on a 64-bit build, not the record it points
  // to.
  const mx_WS_base* address = request.get();
  if (zmq_send(socket, &address, sizeof address, 0) != static_cast<int>(sizeof address)) {
    SPDLOG_CRITICAL("3e8a51c7_0b2d_4f69_a4c1_9d7e26b0f853:Message send failed: {}",
                    zmq_strerror(zmq_errno()));
    return nullptr;  // not sent: the request is still ours and is deleted here
  }
  // Released only after the send succeeded: an earlier release would leak the record on failure,
  // and keeping it would delete it a second time under the session thread. This holds even if no
  // reply ever comes.
  request.release();  // the session thread owns it now

  zmq_msg_t message;
  zmq_msg_init(&message);
  std::unique_ptr<mx_WS_base> reply;
  if (zmq_msg_recv(&message, socket, 0) < 0) {
    // EAGAIN arises when the socket's ZMQ_RCVTIMEO runs out, so the waiting time is set by whoever
    // opened the socket. The reply may still arrive later, and its record then has to be collected
    // from that same socket.
    if (zmq_errno() == EAGAIN) {
      SPDLOG_CRITICAL("1c5d203a_f903_4e65_a59e_feca82422936:Message receive timeout");
    } else {
      SPDLOG_CRITICAL("6af57c0d_0c52_4be2_90bb_48e1ac688f70:Message length mismatch");
    }
  } else if (zmq_msg_size(&message) != sizeof(mx_WS_base*)) {
    SPDLOG_CRITICAL("6af57c0d_0c52_4be2_90bb_48e1ac688f70:Message length mismatch");
  } else {
    mx_WS_base* received = nullptr;
    // Copied out before the message is closed, since zmq_msg_data() points into the message's
    // buffer. A null address leaves reply empty.
    std::memcpy(&received, zmq_msg_data(&message), sizeof received);
    reply.reset(received);
  }
  // Frees the message buffer alone; the record whose address it carried stays with reply.
  zmq_msg_close(&message);
  return reply;
}

std::unique_ptr<mx_SW_request_lease> request_lease(void* socket, const std::string& user_name,
                                                   const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                   std::int32_t file_size) {
  auto request = leaseRequest<mx_WS_request_lease>(user_name, file_hash, tenant_id);
  request->file_size = file_size;
  return exchange<mx_SW_request_lease>(socket, std::move(request),
                                       "6326b336_96b4_431e_9a92_0847693902a3:Data type mismatch");
}

// The identifier in the mismatch text differs from the one in request_lease() by a single digit
// (3902a3 there, 3912a3 here), so compare it in full when searching a log.
std::unique_ptr<mx_SW_get_existing_lease> get_existing_lease(void* socket, const std::string& user_name,
                                                             const px_BLAKE2bHash& file_hash,
                                                             std::uint64_t tenant_id) {
  auto request = leaseRequest<mx_WS_get_own_lease>(user_name, file_hash, tenant_id);
  return exchange<mx_SW_get_existing_lease>(socket, std::move(request),
                                            "6326b336_96b4_431e_9a92_0847693912a3:Data type mismatch");
}

std::unique_ptr<mx_SW_chunk_received> chunk_received(void* socket, const std::string& user_name,
                                                     const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                     std::int32_t chunk_index) {
  auto request = leaseRequest<mx_WS_own_chunk_received>(user_name, file_hash, tenant_id);
  request->chunk_index = chunk_index;
  return exchange<mx_SW_chunk_received>(socket, std::move(request),
                                        "f1f790c7_fe70_4c79_a0cd_14f0c61d2db1:Data type mismatch");
}

std::unique_ptr<mx_SW_upload_chunk> upload_chunk(void* socket, const std::string& user_name,
                                                 const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id,
                                                 std::int32_t chunk_index, std::int64_t chunk_length,
                                                 bool digest_matches) {
  // digest_matches is the caller's finding and is merely carried along: the chunk's bytes are not
  // sent, only its index, length and this flag.
  auto request = leaseRequest<mx_WS_upload_chunk>(user_name, file_hash, tenant_id);
  request->chunk_index = chunk_index;
  request->chunk_length = chunk_length;
  request->digest_matches = digest_matches;
  return exchange<mx_SW_upload_chunk>(socket, std::move(request),
                                      "d4a1c7e9_2b58_4f03_8e6d_7c9b0a3f5e12:Data type mismatch");
}

std::unique_ptr<mx_SW_drop_lease> drop_lease(void* socket, const std::string& user_name,
                                             const px_BLAKE2bHash& file_hash, std::uint64_t tenant_id) {
  auto request = leaseRequest<mx_WS_drop_lease>(user_name, file_hash, tenant_id);
  return exchange<mx_SW_drop_lease>(socket, std::move(request),
                                    "9c4b7e21_5a3d_4e80_b6f2_18d0c3a9e754:Data type mismatch");
}

// The request has no fields to fill. The reply holds two lists, the uploads given up and the live
// leases, and the nightly clean-up relies on both coming from the same answer.
std::unique_ptr<mx_SW_cleaning_list> get_cleaning_list(void* socket) {
  return exchange<mx_SW_cleaning_list>(socket, std::make_unique<mx_WS_cleaning_list>(),
                                       "a511801c_5166_437c_adac_1a605d9e46c6:Data type mismatch");
}

std::unique_ptr<mx_SW_log_in> log_in(void* socket, std::uint64_t tenant_id, const std::string& user_name,
                                     std::int64_t role) {
  auto request = std::make_unique<mx_WS_log_in>();
  request->tenant_id = tenant_id;
  request->user_name = user_name;
  request->role = role;
  return exchange<mx_SW_log_in>(socket, std::move(request),
                                "cf5b0a85_3dbb_4d22_ac03_d5222a5ac113:Data type mismatch");
}

std::unique_ptr<mx_SW_log_out> log_out(void* socket, std::uint64_t session_id) {
  auto request = std::make_unique<mx_WS_log_out>();
  request->session_id = session_id;
  return exchange<mx_SW_log_out>(socket, std::move(request),
                                 "6975f4a5_295f_49f4_835c_0c0c7cbef854:Data type mismatch");
}

// Unlike log_out(), which names a session by its id alone, this sends the whole token so that it
// can be compared with the session's current one. Both expect the same reply type and log the same
// mismatch text.
std::unique_ptr<mx_SW_log_out> end_session(void* socket, const px_token& token) {
  auto request = std::make_unique<mx_WS_log_out_token>();
  request->session_id = token.sessionId;
  request->token = token;
  return exchange<mx_SW_log_out>(socket, std::move(request),
                                 "6975f4a5_295f_49f4_835c_0c0c7cbef854:Data type mismatch");
}

// A non-null result means only that an answer of the right kind arrived; the verdict is inside the
// record.
std::unique_ptr<mx_SW_verify_token> verify_token(void* socket, const px_token& token) {
  auto request = std::make_unique<mx_WS_verify_token>();
  request->token = token;
  return exchange<mx_SW_verify_token>(socket, std::move(request),
                                      "a852fe39_97cd_4489_9bd3_f1195d00e567:Data type mismatch");
}

std::unique_ptr<mx_SW_get_user_name> get_user_name(void* socket, const px_token& token) {
  auto request = std::make_unique<mx_WS_get_user_name>();
  request->token = token;
  return exchange<mx_SW_get_user_name>(socket, std::move(request),
                                       "8b601c6e_ff97_4e2b_9106_0d42c11962c3:Data type mismatch");
}

std::unique_ptr<mx_SW_admit_session> admit_session(void* socket, const px_token& token, bool with_account) {
  auto request = std::make_unique<mx_WS_admit_session>();
  request->token = token;
  request->with_account = with_account;
  return exchange<mx_SW_admit_session>(socket, std::move(request),
                                       "2d7e9a41_c05b_4f38_8e16_b9a4f03c72d5:Data type mismatch");
}

}  // namespace work_session
