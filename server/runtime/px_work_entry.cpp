#include "server/runtime/px_work_entry.h"

#include <spdlog/spdlog.h>
#include <zmq.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/px_str.h"
#include "common/px_zmqSocket.h"
#include "server/core/px_bufferPool.h"
#include "server/core/px_role.h"
#include "server/core/px_token.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_startup_gate.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_account.h"
#include "server/runtime/px_work_session.h"
#include "server/runtime/px_work_version.h"

// Handler areas that land with their own parts of the server; a code whose
// handler is not in this build stays out of the table.
#if __has_include("server/handlers/px_work_query.h")
#include "server/handlers/px_work_query.h"
#define QUORVEX_WITH_QUERY_HANDLERS 1
#endif
#if __has_include("server/handlers/px_work_new.h")
#include "server/handlers/px_work_new.h"
#define QUORVEX_WITH_NEW_HANDLERS 1
#endif
#if __has_include("server/handlers/px_work_modify.h")
#include "server/handlers/px_work_modify.h"
#define QUORVEX_WITH_MODIFY_HANDLERS 1
#endif
#if __has_include("server/handlers/px_work_delete.h")
#include "server/handlers/px_work_delete.h"
#define QUORVEX_WITH_DELETE_HANDLERS 1
#endif
#if __has_include("server/handlers/px_work_file.h")
#include "server/handlers/px_work_file.h"
#define QUORVEX_WITH_FILE_HANDLERS 1
#endif

namespace work_entry {
namespace {

using op = px_operation_type;

constexpr std::uint64_t code(op o) { return static_cast<std::uint64_t>(o); }

std::vector<px_handler_entry> buildTable() {
  std::vector<px_handler_entry> t = {
      {code(op::CRQW_LOGIN), &work_acount::crqw_login},
      {code(op::CRQW_LOGOFF), &work_acount::crqw_logout},
      {code(op::CRQW_CREATE_NEW_ACCOUNT), &work_acount::crqw_create_new_account},
      {code(op::CRQW_CLIENT_VERSION), &work_client::crqw_client_version},
      {code(op::CRQW_SERVER_VERSION), &work_client::crqw_server_version},
  };
#ifdef QUORVEX_WITH_QUERY_HANDLERS
  t.insert(t.end(), {
                        {430, &work_query::crqw_query_all_account},
                        {1300, &work_query::crqw_query_mat_newest_version},
                        {1320, &work_query::crqw_query_mat_brief_info},
                        {1330, &work_query::crqw_query_mat_brief_info_with_bom},
                        {1350, &work_query::crqw_query_mat_all_version},
                        {1360, &work_query::crqw_query_mat_sp_version},
                        {1370, &work_query::crqw_query_mat_base_modifier},
                        {1480, &work_query::crqw_query_mat_fuzzy},
                        {1490, &work_query::crqw_query_doc_newest_version},
                        {1500, &work_query::crqw_query_doc_brief_info},
                        {1510, &work_query::crqw_query_doc_all_version},
                        {1520, &work_query::crqw_query_doc_sp_version},
                        {1530, &work_query::crqw_query_doc_base_modifier},
                        {1540, &work_query::crqw_query_doc_fuzzy},
                        {1550, &work_query::crqw_query_sup_newest_version},
                        {1560, &work_query::crqw_query_sup_brief_info},
                        {1570, &work_query::crqw_query_sup_all_version},
                        {1580, &work_query::crqw_query_sup_sp_version},
                        {1590, &work_query::crqw_query_sup_base_modifier},
                        {1600, &work_query::crqw_query_sup_fuzzy},
                        {1700, &work_query::crqw_query_workflow},
                        {1710, &work_query::crqw_query_wfw_brief_info},
                        {1720, &work_query::crqw_query_wfw_mine},
                        {1730, &work_query::crqw_query_wfw_my_audit},
                        {1740, &work_query::crqw_query_wfw_fuzzy},
                        {1750, &work_query::crqw_query_notification},
                        {1760, &work_query::crqw_query_wfw_todo},
                    });
#endif
#ifdef QUORVEX_WITH_NEW_HANDLERS
  t.insert(t.end(), {
                        {500, &work_new::crqw_new_mat},
                        {510, &work_new::crqw_new_mat_version},
                        {520, &work_new::crqw_new_doc},
                        {530, &work_new::crqw_new_doc_version},
                        {540, &work_new::crqw_new_sup},
                        {550, &work_new::crqw_new_sup_version},
                        {560, &work_new::crqw_create_workflow},
                        {570, &work_new::crqw_resubmit_workflow},
                    });
#endif
#ifdef QUORVEX_WITH_DELETE_HANDLERS
  t.insert(t.end(), {
                        {700, &work_delete::crqw_delete_mat_sp_version},
                        {710, &work_delete::crqw_delete_mat_all_version},
                        {720, &work_delete::crqw_delete_doc_sp_version},
                        {730, &work_delete::crqw_delete_doc_all_version},
                        {740, &work_delete::crqw_delete_sup_sp_version},
                        {750, &work_delete::crqw_delete_sup_all_version},
                    });
#endif
#ifdef QUORVEX_WITH_MODIFY_HANDLERS
  t.insert(t.end(), {
                        {900, &work_modify::crqw_checkout_mat},
                        {910, &work_modify::crqw_checkout_doc},
                        {920, &work_modify::crqw_checkout_sup},
                        {930, &work_modify::crqw_undo_checkout_mat},
                        {940, &work_modify::crqw_undo_checkout_doc},
                        {950, &work_modify::crqw_undo_checkout_sup},
                        {960, &work_modify::crqw_audit_workflow},
                        {970, &work_modify::crqw_abandon_workflow},
                        {1000, &work_modify::crqw_checkin_mat},
                        {1010, &work_modify::crqw_checkin_doc},
                        {1020, &work_modify::crqw_checkin_sup},
                        {1100, &work_modify::crqw_update_mat},
                        {1110, &work_modify::crqw_update_doc},
                        {1120, &work_modify::crqw_update_sup},
                        {1130, &work_modify::crqw_read_notification},
                    });
#endif
#ifdef QUORVEX_WITH_FILE_HANDLERS
  t.insert(t.end(), {
                        {3020, &work_file::crqw_upload_file_prepare},
                        {3040, &work_file::crqw_upload_file_chunk_head},
                        {3500, &work_file::crqw_download_file_prepare},
                        {3510, &work_file::crqw_download_file_chunk},
                    });
#endif
  std::sort(t.begin(), t.end(),
            [](const px_handler_entry& a, const px_handler_entry& b) { return a.op < b.op; });
  return t;
}

// [300, token]: stop-worker carries the administrator's token.
struct mx_CRQW_worker_thread_exit {
  px_operation_type op = px_operation_type::CRQW_WORKER_THREAD_EXIT;
  px_token token;
  MSGPACK_DEFINE_ARRAY(op, token);
};

void sendStatus(const px_handler_context& ctx, std::uint64_t request_op, std::uint64_t result,
                const char* text) {
  mx_executeInfo info;
  info.request_op = static_cast<px_operation_type>(request_op);
  info.code = result;
  info.message = text;
  ctx.pool->sendMsg(ctx.request_socket, info, 0);
}

px_dispatch_result stopWorker(const px_handler_context& ctx, px_worker_census& workers) {
  constexpr std::uint64_t stop = code(op::CRQW_WORKER_THREAD_EXIT);
  mx_CRQW_worker_thread_exit request;
  msg::deserialized(ctx.pool->getHeaderData(), ctx.pool->getHeaderSize(), request);
  auto verdict = work_session::verify_token(ctx.session_socket, request.token);
  const bool administrator =
      verdict && verdict->valid && px_role(request.token.role).has_role(px_user_role::ADMINISTRATOR);
  if (!administrator) {
    sendStatus(ctx, stop, 8, "incorrect token");
    return px_dispatch_result::served;
  }
  if (!workers.tryLeave()) {
    SPDLOG_WARN("4b1f0c6e_2a7d_4e59_b8c3_91d6e07a5f24:Refused to stop the last serving worker thread");
    sendStatus(ctx, stop, 2, "The last worker thread keeps serving");
    return px_dispatch_result::served;
  }
  sendStatus(ctx, stop, 1, "The worker thread exiting");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return px_dispatch_result::stop_worker;
}

// One reply of code 11 for a request its handler left unanswered.
void answerUnanswered(const px_handler_context& ctx, std::uint64_t request_op) {
  if (!replyPending(ctx.request_socket)) return;
  sendStatus(ctx, request_op, 11, "The server failed to process the request");
}

}  // namespace

std::span<const px_handler_entry> operationTable() {
  static const std::vector<px_handler_entry> table = buildTable();
  return table;
}

const px_any_handler* findHandler(std::uint64_t op_code, std::span<const px_handler_entry> table) {
  auto it = std::lower_bound(table.begin(), table.end(), op_code,
                             [](const px_handler_entry& e, std::uint64_t c) { return e.op < c; });
  return it != table.end() && it->op == op_code ? &it->handler : nullptr;
}

bool px_worker_census::tryLeave() {
  int serving = serving_.load();
  while (serving > 1)
    if (serving_.compare_exchange_weak(serving, serving - 1)) return true;
  return false;
}

px_worker_census& census() {
  static px_worker_census workers;
  return workers;
}

bool replyPending(void* rep_socket) {
  int events = 0;
  size_t size = sizeof events;
  if (zmq_getsockopt(rep_socket, ZMQ_EVENTS, &events, &size) != 0) return false;
  return (events & ZMQ_POLLOUT) != 0;
}

px_dispatch_result dispatch(const px_handler_context& ctx, px_worker_census& workers,
                            std::span<const px_handler_entry> table) {
  const std::uint64_t op_code = static_cast<std::uint64_t>(msg::extractFeature(
      ctx.pool->getHeaderData(), static_cast<unsigned long long>(ctx.pool->getHeaderSize())));
  if (op_code == code(op::CRQW_PING)) {
    sendStatus(ctx, op_code, 1, "The server is running");
    return px_dispatch_result::served;
  }
  if (op_code == code(op::CRQW_WORKER_THREAD_EXIT)) return stopWorker(ctx, workers);
  const px_any_handler* handler = findHandler(op_code, table);
  if (handler == nullptr) {
    sendStatus(ctx, 0, 0, "UNKNOWN OPERATION");
    return px_dispatch_result::served;
  }
  try {
    invokeHandler(*handler, ctx);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation {} failed: {}", op_code,
                    e.what());
  } catch (...) {
    SPDLOG_CRITICAL("9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation {} failed", op_code);
  }
  answerUnanswered(ctx, op_code);
  return px_dispatch_result::served;
}

void work_entry(void* ctx, const std::atomic<bool>& run_flag, px_startup_gate* gate) {
  std::unique_ptr<px_tenantConfig> config;
  std::unique_ptr<px_bufferPool> pool;
  std::unique_ptr<px_fileSendBufferPool> file_pool;
  std::unique_ptr<px_zmqRepSocket> request_socket;
  std::unique_ptr<px_zmqReqSocket> session_socket;
  try {
    config = std::make_unique<px_tenantConfig>();
    pool = std::make_unique<px_bufferPool>();
    file_pool = std::make_unique<px_fileSendBufferPool>();
    request_socket = std::make_unique<px_zmqRepSocket>(ctx, px_str::dealer_addr, true, "");
    zmq_setsockopt(request_socket->get(), ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
    zmq_setsockopt(request_socket->get(), ZMQ_LINGER, &linger_ms, sizeof linger_ms);
    request_socket->launch();
    session_socket = std::make_unique<px_zmqReqSocket>(ctx, px_str::session_addr, "");
    session_socket->launch();
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("5c2a8e14_d3b7_4f06_9e1a_6d4b2c80f7e5:The worker thread cannot start: {}", e.what());
    if (gate != nullptr) gate->failed(e.what());
    return;
  }
  px_worker_census& workers = census();
  workers.join();
  if (gate != nullptr) gate->ready();

  const px_handler_context handler_ctx{session_socket->get(), request_socket->get(), pool.get(),
                                       file_pool.get(), config.get()};
  bool stopped_by_request = false;
  while (run_flag.load()) {
    pool->recvMsg(request_socket->get());
    if (!replyPending(request_socket->get())) continue;  // nothing arrived
    if (dispatch(handler_ctx, workers) == px_dispatch_result::stop_worker) {
      stopped_by_request = true;
      break;
    }
  }
  if (!stopped_by_request) workers.leave();
  SPDLOG_WARN("0ee59a60_d838_4916_8d59_13c6a07d2e24:The worker thread exiting");
  session_socket->close();
  request_socket->close();
}

}  // namespace work_entry
