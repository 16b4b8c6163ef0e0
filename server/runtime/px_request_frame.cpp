/*
 * Implements the checks before a request's body, the bookkeeping of its single reply and the
 * clean-up after it. px_serve calls admit, then admitBody, then the body, and finish in every
 * case, even after a refusal. The first check that fails answers through the responder and returns
 * false, which keeps the body from running. The replied_ flag ties these together: claim sets it
 * before a send, the settle functions clear it when nothing went out, and finish reads it to
 * decide whether an answer is still owed.
 */
#include "server/runtime/px_request_frame.h"

#include <zmq.h>

#include "server/core/pgRoundTrip.h"
#include "server/core/px_role.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace {

// The frame's own refusals (steps 1, 2 and 6); none is logged.
constexpr px_site k_token_refused{{}, "incorrect token", px_result_code::TOKEN_REFUSED};
constexpr px_site k_no_right{{}, px_noRightText, px_result_code::NO_RIGHT};
constexpr px_site k_undecoded{{}, px_undecodedRequestText, px_result_code::FAILED};

constexpr px_site k_no_account{
    "7d2c94e1_5b08_4f3a_9e6d_c13a8f05b742:The account name of the session could not be read",
    "b81f3a06_c92d_47e5_8a14_6e0d7f29c35b:The account of the session could not be read",
    px_result_code::NO_RIGHT};
constexpr px_site k_no_connection{
    "e6a4b19c_30d7_4c85_b2f1_9d8e7a5c0364:No database connection for the tenant of the token",
    "52c0e8d7_a1f4_4b39_96e2_0f7b3d4c18a5:Failed to connect to the database",
    px_result_code::DATABASE_FAILED};
constexpr std::string_view k_unanswered_text = "The server failed to process the request";
constexpr px_site k_unanswered{
    "9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation {} returned without a reply",
    k_unanswered_text, px_result_code::DATABASE_FAILED};
constexpr px_site k_body_threw{"9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation failed: {}",
                               k_unanswered_text, px_result_code::DATABASE_FAILED};
constexpr px_site k_second_reply{
    "31f6c0a8_e4d2_4b97_8a5c_2d9e01b7f463:A second reply of operation {} was dropped",
    {},
    px_result_code::DATABASE_FAILED,
    spdlog::level::err};
constexpr px_site k_left_in_transaction{
    "c4e8a217_6b3f_4d09_9f5e_a71d2c08b396:The connection was left inside a transaction after operation {}; "
    "rolled back",
    {},
    px_result_code::DATABASE_FAILED,
    spdlog::level::critical};

bool hasRight(const px_token& token, px_right right) {
  const px_role role(token.role);
  switch (right) {
    case px_right::none:
      return true;
    case px_right::change:
      return role.has_role(px_user_role::ENGINEER) || role.has_role(px_user_role::ADMINISTRATOR);
    case px_right::administer:
      return role.has_role(px_user_role::ADMINISTRATOR);
  }
  // Reached only by a value outside the enumeration, which is refused.
  return false;
}

std::string opText(px_operation_type op) { return std::to_string(static_cast<std::uint64_t>(op)); }

}  // namespace

// ZeroMQ reports a REP socket as writable only between receiving a request and sending its reply.
// A socket that cannot be queried counts as not waiting, so nothing is sent on it.
bool px_awaitsReply(void* rep_socket) {
  int events = 0;
  size_t size = sizeof events;
  if (zmq_getsockopt(rep_socket, ZMQ_EVENTS, &events, &size) != 0) return false;
  return (events & ZMQ_POLLOUT) != 0;
}

void px_answerUnanswered(const px_worker& worker, px_operation_type op) {
  if (!px_awaitsReply(worker.request_socket)) return;
  // A new responder starts with replied_ false, so its claim succeeds; the socket check above is
  // what prevents a second reply here.
  px_responder(worker, op).status(k_unanswered.code, k_unanswered.reply);
}

// The flag is set before the send is tried, so a caller whose send fails has to settle it
// afterwards, or the request would count as answered.
bool px_responder::claim() {
  if (!replied_) {
    replied_ = true;
    return true;
  }
  logSite(k_second_reply, spdlog::level::err, opText(op_));
  return false;
}

void px_responder::settleFailedSend() {
  // sendReply either sent the "reply too large" status in the record's place
  // or nothing at all; in the latter case the request is still open.
  if (px_awaitsReply(worker_.request_socket)) replied_ = false;
}

// Sorts out a send by how far it got. A committed change can't be taken back, so only the state of
// the socket is settled. Without a commit the flag is cleared, which lets a later status or fail
// claim the reply: a record that did not encode is answered here as too large, while encoded true
// with committed false returns not_committed and leaves the answer to the caller.
px_commit_reply px_responder::settleCommitReply(bool sent, bool encoded, bool committed) {
  if (sent) return px_commit_reply::sent;
  if (committed) {
    settleFailedSend();
    return px_commit_reply::not_sent;
  }
  replied_ = false;  // nothing went out
  if (encoded) return px_commit_reply::not_committed;
  status(px_result_code{msg::kReplyTooLargeCode}, px_replyTooLargeNothingStoredText);
  return px_commit_reply::too_large;
}

// An empty frame with flags 0 closes the message that the record's more-frames flag left open;
// until then the REP socket could not go on to the next request.
void px_responder::endMultipart() { zmq_send(worker_.request_socket, nullptr, 0, 0); }

void px_responder::status(px_result_code code, std::string_view text) {
  if (!claim()) return;
  const mx_executeInfo info{px_operation_type::EXECUTE_INFO, op_, to_code(code), std::string(text)};
  if (!msg::sendReply(*worker_.pool, worker_.request_socket, info, op_)) settleFailedSend();
}

void px_responder::fail(const px_site& site, std::string_view database_message) {
  logSite(site, spdlog::level::critical, database_message);
  status(site.code, site.reply);
}

void px_responder::fail(const px_failure& failure) {
  px_logFailure(failure);
  status(failure.code(), failure.replyText());
}

void px_responder::none(const px_site& site) {
  logSite(site, spdlog::level::warn);
  status(site.code, site.reply);
}

namespace px_frame_detail {

// Runs from the token outwards, so no account or connection is fetched for a refused token.
// account and conn are written only when their own step succeeds.
bool admit(px_responder& call, const px_token* token, const px_frame_options& options, std::string& account,
           PGconn*& conn) {
  const px_worker& worker = call.worker();
  // One question to the session thread: the verdict, and the account name
  // with it when the body needs one.
  std::unique_ptr<mx_SW_admit_session> admitted;
  if (options.verify_token) {
    if (token != nullptr)
      admitted = work_session::admit_session(worker.session_socket, *token, options.account);
    // A null token leaves admitted null and is refused here, which is why the role check below may
    // dereference token.
    if (admitted == nullptr || !admitted->valid) {
      call.fail(k_token_refused);
      return false;
    }
    if (!hasRight(*token, options.right)) {
      call.fail(k_no_right);
      return false;
    }
  }
  if (options.account) {
    std::string name;
    if (admitted != nullptr) {
      // The name came with the verdict, sparing a second question to the session thread. The other
      // branch serves requests that skip token verification but still want an account.
      name = std::move(admitted->user_name);
    } else if (auto asked =
                   token != nullptr ? work_session::get_user_name(worker.session_socket, *token) : nullptr) {
      name = std::move(asked->user_name);
    }
    if (name.empty()) {
      call.fail(options.no_account != nullptr ? *options.no_account : k_no_account);
      return false;
    }
    account = std::move(name);
  }
  if (options.connection) {
    conn =
        (token != nullptr && worker.config != nullptr) ? worker.config->getPGConn(token->tenantId) : nullptr;
    if (conn == nullptr) {
      call.fail(options.no_connection != nullptr ? *options.no_connection : k_no_connection);
      return false;
    }
  }
  return true;
}

// Gets the options unchanged, whereas admit gets them with the right set to none when no_right is
// given. A token lacking the right therefore passes admit, missing account or connection included
// in what is reported first, and is refused here with the operation's own text.
bool admitBody(px_responder& call, const px_token* token, bool decoded_whole,
               const px_frame_options& options) {
  if (options.no_right != nullptr && (token == nullptr || !hasRight(*token, options.right))) {
    call.none(*options.no_right);
    return false;
  }
  if (options.whole_request && !decoded_whole) {
    call.fail(k_undecoded);
    return false;
  }
  return true;
}

// The reply is settled before the connection is looked at. conn is null when the request was
// refused earlier or asked for no connection, and then there is nothing to roll back.
void finish(px_responder& call, PGconn* conn) {
  if (!call.replied()) {
    logSite(k_unanswered, spdlog::level::critical, opText(call.op()));
    px_answerUnanswered(call.worker(), call.op());
  }
  if (conn == nullptr) return;
  const PGTransactionStatusType state = PQtransactionStatus(conn);
  // UNKNOWN means the connection is broken, so a ROLLBACK could not reach the server. The
  // remaining states, active, in a transaction or in a failed one, go on to the rollback.
  if (state == PQTRANS_IDLE || state == PQTRANS_UNKNOWN) return;
  logSite(k_left_in_transaction, spdlog::level::critical, opText(call.op()));
  try {
    pg_round_trip::run(conn, "ROLLBACK");
  } catch (const pg_timeout_error&) {  // the connection has been dropped: nothing stays open
  }
}

// The body may have replied before it threw; then the exception is only logged, and that reply
// stands.
void bodyThrew(px_responder& call, const char* what) {
  logSite(k_body_threw, spdlog::level::critical, what);
  // Answered through the call, so that finish() sees the request answered.
  if (!call.replied()) call.status(k_body_threw.code, k_body_threw.reply);
}

}  // namespace px_frame_detail
