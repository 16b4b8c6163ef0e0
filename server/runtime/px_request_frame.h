// px_request_frame: the one frame every request handler runs in.
//
//   void crqw_query_mat_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
//     px_serve<mx_CRQW_query_mat_all_version>({s, r, p, c}, k_frame, [](auto& call) {
//       ... statements on call.conn ...
//       if (failed) return call.fail(k_rows_failed, statement.getErrMsg());
//       return call.reply(reply);
//     });
//   }
//
// px_serve decodes the request from the worker's header frame into the preset
// record (members the frame lacks keep their presets; a request that does not
// decode keeps the all-zero token, which is refused), then, as the options
// ask, in this order:
//   1. has the session thread verify the token: refused, or no verdict at all
//      -> [100, op, 8, "incorrect token"];
//   2. checks the token's role bits: px_right::change needs ENGINEER or
//      ADMINISTRATOR, px_right::administer ADMINISTRATOR
//      -> [100, op, 2, "You have no right to perform this operation"];
//   3. asks the session thread for the session's account name (into
//      call.account) -> the options' no_account site when it cannot;
//   4. takes the tenant's connection of the token (into call.conn) -> the
//      options' no_connection site (code 11) when there is none;
//   5. when the options name a no_right site, checks the role bits here
//      instead of in step 2 -> that site (an operation with a refusal text of
//      its own);
//   6. with whole_request, refuses a request whose header frame did not
//      decode whole -> [100, op, 0, px_undecodedRequestText]: a half-decoded
//      record must change nothing. (A request that did not decode has kept
//      the all-zero token, so it has been refused in step 1 already, unless
//      only a later member failed.)
// and only then runs the body. Nothing of the body runs after a refusal.
//
// Exactly one reply: every reply goes through the px_responder of the call
// (reply, replyOnCommit, statusOnCommit, commitAndReply, replyWithBody,
// status, fail, none), which sends through msg::sendReply (a record too
// large for a send slot is answered with the "reply too large" status) and
// drops -- with an error line -- any second reply. A body that returns
// without replying, or throws, is answered with [100, op, 11, ...] and
// logged at critical level. After the body the connection must be idle: a
// transaction left open (or failed) is rolled back and logged at critical
// level, so the next request on this worker starts clean. Change handlers
// open their px_transaction inside the body.
//
// A change answers with commitAndReply (or replyOnCommit, statusOnCommit):
// the reply record is encoded into a send slot first, the transaction is
// committed only once it fits, and the slot goes out only after the commit
// succeeded -- what is answered is what is stored, and a reply that cannot
// be encoded stores nothing:
//
//   px_transaction transaction(call.conn);
//   ... statements, reply record read back inside the transaction ...
//   call.commitAndReply(transaction, reply, k_commit_failed_site);
//
// Thread-safety: everything runs on the worker thread that owns the worker's
// sockets, pool and settings.
#pragma once

#include <libpq-fe.h>
#include <zmq.h>

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "server/core/px_bufferPool.h"
#include "server/core/px_token.h"
#include "server/core/px_transaction.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_result_code.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_handler.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

class px_tenantConfig;

// The reply text of a request refused for its role (code 2).
inline constexpr std::string_view px_noRightText = "You have no right to perform this operation";

// The reply text of a change whose header frame did not decode whole (code 0).
inline constexpr std::string_view px_undecodedRequestText =
    "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed";

// True while the REP socket has received a request it has not answered yet.
bool px_awaitsReply(void* rep_socket);

// The one answer of a request that nothing answered -- a body that returned
// without replying or threw, or a handler that threw outside its body:
// [100, op, 11, "The server failed to process the request"], sent only while
// the request is still waiting for its reply. Logs nothing (the caller has).
void px_answerUnanswered(const px_worker& worker, px_operation_type op);

// The status text that replaces a change's reply too large for a send slot;
// the change was rolled back (code msg::kReplyTooLargeCode).
inline constexpr std::string_view px_replyTooLargeNothingStoredText =
    "0b7d4e2a_63c5_4f18_9a0e_d5c27f81b946:Reply too large for the send buffer; nothing was stored";

// How replyOnCommit ended.
enum class px_commit_reply {
  sent,           // committed, and the reply went out
  too_large,      // not committed: the record did not fit; the too-large status went out
  not_committed,  // the commit failed; nothing went out, the caller answers
  not_sent,       // committed, but ZeroMQ refused the frame (or a reply had gone out already:
                  // then nothing was committed)
};

// The one reply of one request.
class px_responder {
 public:
  px_responder(const px_worker& worker, px_operation_type request_op) : worker_(worker), op_(request_op) {}
  px_responder(const px_responder&) = delete;
  px_responder& operator=(const px_responder&) = delete;

  const px_worker& worker() const { return worker_; }
  px_operation_type op() const { return op_; }
  bool replied() const { return replied_; }

  // The typed reply (its own op member is the request's + 1). A record too
  // large for a send slot is answered with the "reply too large" status; a
  // second reply is dropped with an error line.
  //
  // Every answer (reply, status, fail, none, commitAndReply, replyWithBody)
  // returns void, so that a body ends with `return call.<answer>(...);`.
  template <class Reply>
  void reply(const Reply& record) {
    if (!claim()) return;
    if (!msg::sendReply(*worker_.pool, worker_.request_socket, record, op_)) settleFailedSend();
  }

  // The reply of a change: encodes `record` into a send slot, then calls
  // `commit()` (-> bool) and sends the slot only when it returned true.
  // When the record does not fit, `commit` is not called (the caller's
  // transaction guard rolls back) and [100, op, 11,
  // px_replyTooLargeNothingStoredText] goes out. When `commit` returns
  // false, nothing goes out and the caller answers its failure.
  template <class Reply, class Commit>
  requires std::invocable<Commit&> px_commit_reply replyOnCommit(const Reply& record, Commit&& commit) {
    if (!claim()) return px_commit_reply::not_sent;
    bool encoded = false;
    bool committed = false;
    const bool sent = worker_.pool->sendFrame(
        worker_.request_socket, 0, [&](char* block, std::size_t capacity) -> std::ptrdiff_t {
          int size = 0;
          encoded = msg::serialized(record, block, static_cast<int>(capacity), size);
          if (!encoded) return -1;
          committed = static_cast<bool>(commit());
          return committed ? size : -1;
        });
    return settleCommitReply(sent, encoded, committed);
  }

  // replyOnCommit with `transaction.commit()`.
  template <class Reply>
  px_commit_reply replyOnCommit(const Reply& record, px_transaction& transaction) {
    return replyOnCommit(record, [&transaction] { return transaction.commit(); });
  }

  // replyOnCommit of the status [100, op, code, text].
  template <class Commit>
  requires std::invocable<Commit&> px_commit_reply statusOnCommit(px_result_code code, std::string_view text,
                                                                  Commit&& commit) {
    const mx_executeInfo info{px_operation_type::EXECUTE_INFO, op_, to_code(code), std::string(text)};
    return replyOnCommit(info, std::forward<Commit>(commit));
  }
  px_commit_reply statusOnCommit(px_result_code code, std::string_view text, px_transaction& transaction) {
    return statusOnCommit(code, text, [&transaction] { return transaction.commit(); });
  }

  // replyOnCommit with `transaction.commit()`; a failed commit is answered
  // with `commit_failed` (its log line carries the database's message).
  template <class Reply>
  void commitAndReply(px_transaction& transaction, const Reply& record, const px_site& commit_failed) {
    if (replyOnCommit(record, transaction) == px_commit_reply::not_committed)
      fail(commit_failed, transaction.errorMessage());
  }

  // A reply of two frames: the record with the more-frames flag, then the
  // frame that send_last(socket) -> bool sends with flags 0 (e.g. a file
  // chunk from the worker's px_fileSendBufferPool). When the record cannot go
  // out, send_last is not called; when send_last fails, an empty last frame
  // ends the message so that the request still has exactly one reply.
  template <class Reply, class SendLast>
  requires std::invocable<SendLast&, void*>
  void replyWithBody(const Reply& record, SendLast&& send_last) {
    if (!claim()) return;
    if (!msg::sendReply(*worker_.pool, worker_.request_socket, record, op_, ZMQ_SNDMORE)) {
      settleFailedSend();
      return;
    }
    if (!static_cast<bool>(send_last(worker_.request_socket))) endMultipart();
  }

  // [100, op, code, text].
  void status(px_result_code code, std::string_view text);
  // The site's log line (critical unless the site names its level) with the
  // database's message as its argument, then [100, op, site.code, site.reply].
  void fail(const px_site& site, std::string_view database_message = {});
  // A failure handed up in a px_result: its cause's log line if it has one,
  // its site's log line (at the site's level, else the failure's) with its
  // detail, then [100, op, site.code, the failure's reply text].
  void fail(const px_failure& failure);
  // The site's log line (warn unless the site names its level), then
  // [100, op, site.code, site.reply].
  void none(const px_site& site);

 protected:
  void setOp(px_operation_type op) { op_ = op; }

 private:
  // False, with an error line, once a reply has gone out.
  bool claim();
  // After a send that returned false: whether a status went out in its place.
  void settleFailedSend();
  // The outcome of replyOnCommit's send; answers the too-large status.
  px_commit_reply settleCommitReply(bool sent, bool encoded, bool committed);
  void endMultipart();

  const px_worker& worker_;
  px_operation_type op_;
  bool replied_ = false;
};

// Rights a request needs beyond a valid token.
enum class px_right {
  none,        // every verified token (queries)
  change,      // ENGINEER or ADMINISTRATOR: create, check out/in, update, workflows, upload
  administer,  // ADMINISTRATOR: deletion, accounts, worker control
};

struct px_frame_options {
  bool verify_token = true;  // false only for requests without a session (login)
  px_right right = px_right::none;
  // Answers a token without `right` after steps 1 to 4; null: step 2 refuses
  // with [100, op, 2, px_noRightText].
  const px_site* no_right = nullptr;
  bool whole_request = false;  // refuse a request that did not decode whole (step 6)
  bool account = false;        // ask the session thread for the caller's account name
  bool connection = true;      // take the tenant's connection of the token
  // Answers when the account name or the connection is missing; null: the
  // frame's own sites (codes 2 and 11).
  const px_site* no_account = nullptr;
  const px_site* no_connection = nullptr;
};

// What the body works with: the responder, the decoded request, and what the
// frame fetched for it.
template <class Request>
class px_call : public px_responder {
 public:
  px_call(const px_worker& worker, Request preset)
      : px_responder(worker, preset.op), request(std::move(preset)) {}

  Request request;
  bool decoded_whole = false;  // the header frame decoded without error
  std::string account;         // the caller's account name (options.account)
  PGconn* conn = nullptr;      // the tenant's connection (options.connection); a body may set it itself

  // Called by px_serve once the request is decoded.
  void decoded() { setOp(request.op); }
};

namespace px_frame_detail {

// Steps 1 to 4 of the frame; false when the request has been answered.
bool admit(px_responder& call, const px_token* token, const px_frame_options& options, std::string& account,
           PGconn*& conn);
// Steps 5 and 6 of the frame; false when the request has been answered.
bool admitBody(px_responder& call, const px_token* token, bool decoded_whole,
               const px_frame_options& options);
// The options admit() works with: without the right when step 5 checks it.
constexpr px_frame_options admitted(px_frame_options options) {
  if (options.no_right != nullptr) options.right = px_right::none;
  return options;
}
// After the body: the answer of a body that did not reply, and the idle check.
void finish(px_responder& call, PGconn* conn);
void bodyThrew(px_responder& call, const char* what);

}  // namespace px_frame_detail

template <class Request, class Body>
void px_serve(const px_worker& worker, Request preset, const px_frame_options& options, Body&& body) {
  px_call<Request> call(worker, std::move(preset));
  call.decoded_whole =
      msg::deserialized(worker.pool->getHeaderData(), worker.pool->getHeaderSize(), call.request);
  call.decoded();
  const px_token* token = nullptr;
  if constexpr (requires { call.request.token; }) token = &call.request.token;
  if (px_frame_detail::admit(call, token, px_frame_detail::admitted(options), call.account, call.conn) &&
      px_frame_detail::admitBody(call, token, call.decoded_whole, options)) {
    try {
      body(call);
    } catch (const std::exception& e) {
      px_frame_detail::bodyThrew(call, e.what());
    } catch (...) {
      px_frame_detail::bodyThrew(call, "unknown exception");
    }
  }
  px_frame_detail::finish(call, call.conn);
}

template <class Request, class Body>
void px_serve(const px_worker& worker, const px_frame_options& options, Body&& body) {
  px_serve(worker, Request{}, options, std::forward<Body>(body));
}
