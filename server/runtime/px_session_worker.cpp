/*
 * Runs the session thread's loop on a ZeroMQ REP socket. serve builds the lease and session
 * managers as locals and enters run_loop, which reads a record's address from each message and
 * passes the record to dispatch. dispatch filters the code, serve_request casts the record to its
 * type, and a handler turns manager calls into a heap-allocated reply whose address send_reply
 * sends back. A REP socket must send before it can receive again, so refused or failed requests
 * are answered too, with a null address. The managers are reached only by reference from this one
 * thread, so no locks are needed.
 */
#include "server/runtime/px_session_worker.h"

#include <spdlog/spdlog.h>
#include <zmq.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/px_str.h"
#include "common/px_zmqSocket.h"
#include "server/runtime/px_session_records.h"
#include "server/runtime/px_tenantConfig.h"

namespace {

using reply_ptr = std::unique_ptr<mx_WS_base>;
using lease_ptr = px_uploadSessionManager::lease_ptr;

// Being constexpr, it can form case labels; switching on the integer also covers codes made by a
// cast, such as 64, 66 and 80.
constexpr std::uint32_t code_value(px_inproc_code code) { return static_cast<std::uint32_t>(code); }
std::uint32_t code_of(const mx_WS_base* record) { return code_value(record->code); }

// Explains a request's outcome to the asker. When granted is false, lease is the one that stood in
// the way, and its status picks the answer; with no lease at all the answer is LEASE_UNAVAILABLE.
px_lease_getting_result verdict_for(bool granted, const lease_ptr& lease) {
  if (granted) return px_lease_getting_result::LEASE_GRANTED;
  if (!lease) return px_lease_getting_result::LEASE_UNAVAILABLE;
  switch (lease->status) {
    case 'U':
    case 'P':
      return px_lease_getting_result::LEASE_IN_USE;
    case 'C':
      return px_lease_getting_result::LEASE_COMPLETED;
    default:
      return px_lease_getting_result::LEASE_UNAVAILABLE;
  }
}

// Copies the chunk plan of a lease (or zeros without one) into a reply.
template <typename Reply>
void copy_plan(Reply& reply, const lease_ptr& lease) {
  // Returning here leaves the reply's own initial values in place, so callers need not test for a
  // null lease first.
  if (!lease) return;
  reply.received_chunks = lease->received;
  reply.chunk_count = static_cast<std::int32_t>(lease->chunkCount);
  reply.chunk_size = static_cast<std::int32_t>(lease->chunkSize);
}

reply_ptr request_lease(px_uploadSessionManager& leases, const mx_WS_request_lease& request) {
  std::vector<px_BLAKE2bHash> given_up;
  // Room is made only when the account is at its cap and nobody in the tenant holds a lease for
  // this content. This must come before the request below, which would otherwise still meet the
  // full cap. The digests given up travel in the reply, so the asker learns which uploads were
  // ended.
  if (!leases.has_lease(request.tenant_id, request.file_hash) &&
      leases.at_lease_cap(request.tenant_id, request.user_name))
    for (const auto& [tenant, digest] : leases.give_up_idle(request.tenant_id, request.user_name))
      given_up.push_back(digest);
  auto [granted, lease] = leases.request_lease(request.tenant_id, request.user_name, request.file_hash,
                                               static_cast<std::int64_t>(request.file_size));
  auto reply = std::make_unique<mx_SW_request_lease>();
  reply->user_name = request.user_name;
  reply->file_hash = request.file_hash;
  reply->tenant_id = request.tenant_id;
  reply->result = verdict_for(granted, lease);
  // The cap is asked about again because giving up idle leases may have made room. A refusal that
  // comes with a lease has another cause, so the flag stays false then.
  reply->account_cap_reached =
      !granted && !lease && leases.at_lease_cap(request.tenant_id, request.user_name);
  reply->given_up = std::move(given_up);
  copy_plan(*reply, lease);
  return reply;
}

// A plain look-up names no owner and so finds no lease.
reply_ptr get_existing_lease(const px_uploadSessionManager& leases, const mx_WS_get_existing_lease& request) {
  // The plain and the derived record share one code, so only the run-time type tells whether an
  // owner is named.
  const auto* owned = dynamic_cast<const mx_WS_get_own_lease*>(&request);
  if (!owned) return nullptr;
  auto [found, lease] = leases.get_existing_lease(owned->tenant_id, owned->user_name, owned->file_hash);
  // A null reply becomes a null address, which is how the asker learns that the account has no
  // such lease.
  if (!found) return nullptr;
  auto reply = std::make_unique<mx_SW_get_existing_lease>();
  reply->file_hash = lease->fileHash;
  reply->file_size = static_cast<std::int32_t>(lease->totalSize);
  copy_plan(*reply, lease);
  return reply;
}

reply_ptr chunk_received(px_uploadSessionManager& leases, const mx_WS_chunk_received& request) {
  auto reply = std::make_unique<mx_SW_chunk_received>();
  // Set in advance so that a record without an owner skips the block below and still takes the
  // CHUNK_NO_LEASE path.
  reply->result = px_chunk_result::CHUNK_NO_LEASE;
  if (const auto* owned = dynamic_cast<const mx_WS_own_chunk_received*>(&request)) {
    auto [result, lease] =
        leases.chunk_received(owned->tenant_id, owned->user_name, owned->file_hash, owned->chunk_index);
    reply->result = result;
    copy_plan(*reply, lease);
    if (lease) reply->file_size = static_cast<std::int32_t>(lease->totalSize);
  }
  // has_lease asks by tenant and content without a user, so once the named owner is known to hold
  // nothing, a hit means somebody else's lease.
  if (reply->result == px_chunk_result::CHUNK_NO_LEASE)
    reply->held_by_another = leases.has_lease(request.tenant_id, request.file_hash);
  return reply;
}

// Finds the caller's lease, then tests the chunk in a fixed order and marks it only in the last
// branch. A refused chunk still gets the plan, the file size and the assembly in its reply.
reply_ptr upload_chunk(px_uploadSessionManager& leases, const mx_WS_upload_chunk& request) {
  auto reply = std::make_unique<mx_SW_upload_chunk>();
  auto [found, lease] = leases.get_existing_lease(request.tenant_id, request.user_name, request.file_hash);
  if (!found) {
    reply->verdict = px_chunk_verdict::no_lease;
    reply->held_by_another = leases.has_lease(request.tenant_id, request.file_hash);
    return reply;
  }
  reply->file_size = static_cast<std::int32_t>(lease->totalSize);
  // The reply holds its own shared_ptr, so the assembly stays alive for the asker even if the
  // lease is dropped in the meantime.
  reply->assembly = lease->assembly;
  const std::int32_t index = request.chunk_index;
  // The first failing test decides the verdict, and the range test must come before chunkLength,
  // which takes the index. With chunkCount 3, indexes 0 to 2 go on to the length test, while -1
  // and 3 give outside_plan.
  if (!request.digest_matches) {
    reply->verdict = px_chunk_verdict::digest_mismatch;
  } else if (index < 0 || index >= lease->chunkCount) {
    reply->verdict = px_chunk_verdict::outside_plan;
  } else if (request.chunk_length != lease->chunkLength(index)) {
    reply->verdict = px_chunk_verdict::wrong_length;
  } else {
    // Read before marking, because the mark may itself complete the lease; read afterwards, the
    // completing chunk would look like a repeat.
    const bool was_complete = lease->status == px_uploadSession::status_complete;
    const px_chunk_result result =
        leases.chunk_received(request.tenant_id, request.user_name, request.file_hash, index).first;
    // With two of three chunks marked, the third finds was_complete false and gives all_received.
    // Sent again, it finds was_complete true and gives already_complete, whatever result says.
    reply->verdict = was_complete                                    ? px_chunk_verdict::already_complete
                     : result == px_chunk_result::CHUNK_ALL_RECEIVED ? px_chunk_verdict::all_received
                                                                     : px_chunk_verdict::more_needed;
  }
  // Copied after the marking so that the bitmap sent back includes this chunk.
  copy_plan(*reply, lease);
  return reply;
}

reply_ptr drop_lease(px_uploadSessionManager& leases, const mx_WS_drop_lease& request) {
  auto reply = std::make_unique<mx_SW_drop_lease>();
  reply->result = leases.drop_lease(request.tenant_id, request.user_name, request.file_hash);
  return reply;
}

reply_ptr get_cleaning_list(px_uploadSessionManager& leases) {
  auto reply = std::make_unique<mx_SW_cleaning_list>();
  reply->cleaning_list = leases.clean();
  // Read after clean(), so the list describes the leases as the cleaning left them.
  reply->live_leases = leases.live();
  return reply;
}

reply_ptr log_in(px_session_manager& sessions, const mx_WS_log_in& request) {
  auto reply = std::make_unique<mx_SW_log_in>();
  reply->token = sessions.login(request.tenant_id, request.user_name, request.role);
  reply->tenant_id = request.tenant_id;
  reply->user_name = request.user_name;
  return reply;
}

reply_ptr log_out(px_session_manager& sessions, const mx_WS_log_out& request) {
  auto reply = std::make_unique<mx_SW_log_out>();
  // Both logoff records share one code. The derived one must be tested for first: its session_id
  // is not read, and the token alone decides whether a session ends.
  if (const auto* by_token = dynamic_cast<const mx_WS_log_out_token*>(&request)) {
    reply->result = sessions.logoutToken(by_token->token);
    return reply;
  }
  reply->result = sessions.logout(request.session_id);
  return reply;
}

reply_ptr verify_token(px_session_manager& sessions, const mx_WS_verify_token& request) {
  auto reply = std::make_unique<mx_SW_verify_token>();
  reply->valid = sessions.checkToken(request.token);
  return reply;
}

reply_ptr get_user_name(const px_session_manager& sessions, const mx_WS_get_user_name& request) {
  auto reply = std::make_unique<mx_SW_get_user_name>();
  reply->user_name = sessions.getUserName(request.token);
  return reply;
}

reply_ptr admit_session(px_session_manager& sessions, const mx_WS_admit_session& request) {
  auto reply = std::make_unique<mx_SW_admit_session>();
  // The check comes first because it decides whether a name may be given at all. No other request
  // can run between the two calls, so the name belongs to the session just renewed.
  reply->valid = sessions.checkToken(request.token);
  if (reply->valid && request.with_account) reply->user_name = sessions.getUserName(request.token);
  return reply;
}

// The cast is unchecked: it relies on the record's code having been set by a record of type
// Request or one derived from it.
template <typename Request>
const Request& as(const mx_WS_base* record) {
  return static_cast<const Request&>(*record);
}

// The served reply to a request with an even, known code.
reply_ptr serve_request(px_uploadSessionManager& leases, px_session_manager& sessions,
                        const mx_WS_base* request) {
  // A new request code above the catalogue needs a case here and an entry in own_codes; without
  // the entry dispatch refuses it before this switch.
  switch (code_of(request)) {
    case code_value(px_inproc_code::P_REQUEST_LEASE):
      return request_lease(leases, as<mx_WS_request_lease>(request));
    case code_value(px_inproc_code::P_GET_EXISTING_LEASE):
      return get_existing_lease(leases, as<mx_WS_get_existing_lease>(request));
    case code_value(px_inproc_code::P_CHUNK_RECEIVED):
      return chunk_received(leases, as<mx_WS_chunk_received>(request));
    case code_value(px_inproc_code::P_GET_CLEANING_LIST):
      return get_cleaning_list(leases);
    case code_value(px_inproc_code::P_LOG_IN):
      return log_in(sessions, as<mx_WS_log_in>(request));
    case code_value(px_inproc_code::P_LOG_OUT):
      return log_out(sessions, as<mx_WS_log_out>(request));
    case code_value(px_inproc_code::P_VERIFY_TOKEN):
      return verify_token(sessions, as<mx_WS_verify_token>(request));
    case code_value(px_inproc_code::P_REQUEST_USERNAME):
      return get_user_name(sessions, as<mx_WS_get_user_name>(request));
    case code_value(P_DROP_LEASE):
      return drop_lease(leases, as<mx_WS_drop_lease>(request));
    case code_value(P_UPLOAD_CHUNK):
      return upload_chunk(leases, as<mx_WS_upload_chunk>(request));
    case code_value(P_ADMIT_SESSION):
      return admit_session(sessions, as<mx_WS_admit_session>(request));
  }
  return nullptr;
}

// Logged for a catalogue reply code sent the wrong way, indexed by code / 2.
constexpr const char* odd_code_texts[] = {
    "UNEXPECTED px_inproc_code::P_REQUEST_LEASE", "UNKNOWN px_inproc_code::P_GET_EXISTING_LEASE",
    "UNKNOWN px_inproc_code::P_CHUNK_RECEIVED",   "UNKNOWN px_inproc_code::P_GET_CLEANING_LIST",
    "UNKNOWN px_inproc_code::P_LOG_IN",           "UNKNOWN px_inproc_code::P_LOG_OUT",
    "UNKNOWN px_inproc_code::P_VERIFY_TOKEN",     "UNKNOWN px_inproc_code::P_REQUEST_USERNAME",
};
// Codes 0 to 15 hold eight odd ones, (15 + 1) / 2 = 8. If the catalogue grows without a new text,
// the build stops here instead of dispatch indexing past the table.
static_assert(std::size(odd_code_texts) == (px_last_catalogue_code + 1) / 2);
// The exchange's own codes beyond the catalogue, with the text logged for
// their reply code sent the wrong way.
struct own_code {
  px_inproc_code request;
  const char* reply_text;
};
constexpr own_code own_codes[] = {
    {P_DROP_LEASE, "UNKNOWN px_inproc_code::P_DROP_LEASE"},
    {P_ADMIT_SESSION, "UNKNOWN px_inproc_code::P_ADMIT_SESSION"},
    {P_UPLOAD_CHUNK, "UNKNOWN px_inproc_code::P_UPLOAD_CHUNK"},
};

// The own code that code is the request or the reply of; null when none.
const own_code* find_own_code(std::uint32_t code) {
  // One entry answers for two codes: P_DROP_LEASE is found under 64 and under its reply code 65.
  for (const own_code& own : own_codes)
    if (code == code_value(own.request) || code == code_value(px_reply_code(own.request))) return &own;
  return nullptr;
}

// Sends the reply; it belongs to the asker once sent, and is deleted here
// when it could not be sent.
void send_reply(void* socket, reply_ptr reply) {
  // After a successful send the asker may already have deleted the record, so the pointer is only
  // released and not touched again.
  if (session_holder::sendMsg(socket, reply.get())) {
    reply.release();
  } else {
    SPDLOG_CRITICAL("Failed to send the session thread's reply: {}", zmq_strerror(zmq_errno()));
  }
}

void run_loop(void* socket, px_uploadSessionManager& leases, px_session_manager& sessions,
              const std::atomic<bool>& keep_serving) {
  // An idle receive gives up after timeout_ms, so a cleared flag is noticed within about two
  // seconds.
  while (keep_serving.load()) {
    zmq_msg_t message;
    zmq_msg_init(&message);
    if (zmq_msg_recv(&message, socket, 0) < 0) {
      // Saved before the message is closed, since that call may overwrite the error number.
      const int error = zmq_errno();
      zmq_msg_close(&message);
      // Once the context is terminated every further receive fails at once, so going on would spin
      // until the flag is cleared.
      if (error == ETERM) break;
      continue;  // time-out, interruption or a passing error: ask the flag again
    }
    // A message of another size cannot be an address and is not read, but it still needs its
    // answer before the next receive.
    if (zmq_msg_size(&message) != sizeof(mx_WS_base*)) {
      zmq_msg_close(&message);
      send_reply(socket, nullptr);
      continue;
    }
    mx_WS_base* address = nullptr;
    // Copied bytewise because the message buffer need not be aligned for a pointer.
    std::memcpy(&address, zmq_msg_data(&message), sizeof address);
    zmq_msg_close(&message);
    // Owned from here on, so the request is deleted at the end of the round, after its reply has
    // been sent.
    const std::unique_ptr<mx_WS_base> request(address);
    session_holder::dispatch(socket, leases, sessions, request.get());
  }
}

}  // namespace

bool session_holder::sendMsg(void* socket, const mx_WS_base* record) {
  zmq_msg_t message;
  if (zmq_msg_init_size(&message, sizeof record) != 0) return false;
  // Copies the pointer itself, not the record it points to.
  std::memcpy(zmq_msg_data(&message), &record, sizeof record);
  if (zmq_msg_send(&message, socket, 0) < 0) {
    // A successful send hands the message to ZeroMQ; only after a failure must it be closed here.
    zmq_msg_close(&message);
    return false;
  }
  return true;
}

void session_holder::dispatch(void* socket, px_uploadSessionManager& leases, px_session_manager& sessions,
                              const mx_WS_base* request) {
  if (!request) {
    send_reply(socket, nullptr);
    return;
  }
  const std::uint32_t code = code_of(request);
  const own_code* own = find_own_code(code);
  // Must come before the odd-code test: a code above 15 without an own entry would index past
  // odd_code_texts.
  if (code > px_last_catalogue_code && own == nullptr) {
    SPDLOG_ERROR("UNKNOWN px_inproc_code={}", code);
    send_reply(socket, nullptr);
    return;
  }
  if (code % 2 != 0) {
    // Catalogue code 5 takes text 5 / 2 = 2, the chunk-received one; code 65 takes the text of its
    // own entry.
    SPDLOG_ERROR("{}", own != nullptr ? own->reply_text : odd_code_texts[code / 2]);
    send_reply(socket, nullptr);
    return;
  }
  reply_ptr reply;
  // An exception from a handler costs the asker a null reply. Let through, it would reach the
  // catch in serve and end the thread.
  try {
    reply = serve_request(leases, sessions, request);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The session thread failed to serve px_inproc_code={}: {}", code, e.what());
    reply.reset();
  }
  send_reply(socket, std::move(reply));
}

px_upload_size_tables session_holder::readUploadSizes() {
  const px_tenantConfig config;
  px_upload_size_tables sizes;
  sizes.chunkSize = config.getTenantChunkSize();
  sizes.singleUploadSize = config.getTenantSingleUploadSize();
  sizes.maxUploadFileSize = config.getTenantMaxUploadFileSize();
  sizes.openLeasesPerAccount = config.maxOpenUploadsPerAccount();
  return sizes;
}

void session_holder::serve(void* ctx, const std::atomic<bool>& keep_serving, px_session_thread_setup setup) {
  // Tells the catch below whether the promise has been fulfilled; a promise takes one result, and
  // setting a second throws.
  bool started = false;
  try {
    px_zmqRepSocket socket(ctx, px_str::session_addr, false, "");
    const int timeout = timeout_ms, linger = linger_ms;
    zmq_setsockopt(socket.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    // Limits how long unsent replies may hold up the end of the context after the socket is
    // closed.
    zmq_setsockopt(socket.get(), ZMQ_LINGER, &linger, sizeof linger);
    socket.launch();
    // Both managers live only as long as this call, so all leases and sessions held in them end
    // with the thread.
    px_uploadSessionManager leases(std::move(setup.sizes), std::move(setup.lease_clock));
    px_session_manager sessions(std::move(setup.session_clock));
    started = true;
    if (setup.ready) setup.ready->set_value();
    run_loop(socket.get(), leases, sessions, keep_serving);
    SPDLOG_WARN("6f2b4cb8_8e84_4633_809a_3d3c6b4168a1:session thread exiting");
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The session thread cannot serve: {}", e.what());
    if (setup.ready && !started) setup.ready->set_exception(std::current_exception());
  }
}

void session_holder::px_session_work_entry(void* ctx, const std::atomic<bool>& keep_serving,
                                           std::promise<void>* ready) {
  px_session_thread_setup setup;
  setup.ready = ready;
  // Caught apart from serve: a failure here is reported through ready and serve is not entered, so
  // the promise is not set twice.
  try {
    setup.sizes = readUploadSizes();
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The session thread cannot read the upload sizes: {}", e.what());
    if (ready) ready->set_exception(std::current_exception());
    return;
  }
  serve(ctx, keep_serving, std::move(setup));
}
