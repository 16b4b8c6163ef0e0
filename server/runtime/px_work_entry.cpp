/*
 * Runs a worker thread from socket setup to shutdown and routes each request it receives to a
 * handler. work_entry builds the thread's own pools and sockets, reports to the startup gate, then
 * loops: receive a frame, read its operation code, dispatch. Ping and stop-worker are handled
 * here; other codes are looked up by binary search in a table that installOperationTable sorts.
 * The installed table and the worker census are shared by the threads, and the table has no lock,
 * so it must be installed before workers start dispatching.
 */
#include "server/runtime/px_work_entry.h"

#include <fmt/format.h>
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
#include "server/core/pgDeadline.h"
#include "server/core/px_bufferPool.h"
#include "server/core/px_token.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_result_code.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_broker.h"
#include "server/runtime/px_startup_gate.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace work_entry {
namespace {

using op = px_operation_type;

std::vector<px_handler_entry>& installedTable() {
  static std::vector<px_handler_entry> table;
  return table;
}

// [300, token]: stop-worker carries the administrator's token.
struct mx_CRQW_worker_thread_exit {
  // MSGPACK_DEFINE_ARRAY takes the members in the listed order, so op must stay first and token
  // second to match the frame.
  px_operation_type op = px_operation_type::CRQW_WORKER_THREAD_EXIT;
  px_token token;
  MSGPACK_DEFINE_ARRAY(op, token);
};

void sendStatus(const px_worker& worker, std::uint64_t request_op, px_result_code result,
                std::string_view text) {
  px_responder(worker, static_cast<px_operation_type>(request_op)).status(result, text);
}

// What the dispatch itself answers and logs.
struct px_dispatch_sites {
  static constexpr px_site unknown_operation{{}, "UNKNOWN OPERATION", px_result_code::FAILED};
  // {} = the operation code, then " failed" and, when it has one, ": " and
  // the exception's text
  static constexpr px_site handler_threw{"9d3e5b27_6f10_4c8a_a2e4_7b05c1d9f368:Handler of operation {}", {}};
};

struct px_stop_worker_sites {
  static constexpr px_site not_administrator{{}, "incorrect token", px_result_code::TOKEN_REFUSED};
  static constexpr px_site last_worker{
      "4b1f0c6e_2a7d_4e59_b8c3_91d6e07a5f24:Refused to stop the last serving worker thread",
      "The last worker thread keeps serving", px_result_code::NO_RIGHT};
  static constexpr px_site stopping{{}, "The worker thread exiting", px_result_code::SUCCESS};
};

// Only an administrator's session may stop a worker; any other token is
// refused as the frame refuses an invalid one.
constexpr px_frame_options k_stop_worker_frame{
    .right = px_right::administer, .no_right = &px_stop_worker_sites::not_administrator, .connection = false};

void announceDeparture(void* request_socket) {
  char routing_id[256];
  size_t routing_id_size = sizeof routing_id;
  // A ZeroMQ routing id is at most 255 bytes and may hold zero bytes, so it is copied by the
  // length the call wrote back.
  if (zmq_getsockopt(request_socket, ZMQ_ROUTING_ID, routing_id, &routing_id_size) == 0)
    workerDepartures().announce(std::string(routing_id, routing_id_size));
}

px_dispatch_result stopWorker(const px_worker& worker, px_worker_census& workers) {
  // Stays false when the token is refused or this is the last worker, and the thread then goes on
  // serving.
  bool stop = false;
  px_serve<mx_CRQW_worker_thread_exit>(worker, k_stop_worker_frame, [&](auto& call) {
    if (!workers.tryLeave()) return call.none(px_stop_worker_sites::last_worker);
    // The broker must not route anything more here once the reply is back.
    announceDeparture(worker.request_socket);
    stop = true;
    return call.status(px_stop_worker_sites::stopping.code, px_stop_worker_sites::stopping.reply);
  });
  if (!stop) return px_dispatch_result::served;
  // work_entry closes the sockets once this returns; the pause keeps them open 200 ms after the
  // reply.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return px_dispatch_result::stop_worker;
}

}  // namespace

void installOperationTable(std::span<const px_handler_entry> table) {
  std::vector<px_handler_entry>& installed = installedTable();
  installed.assign(table.begin(), table.end());
  // findHandler's binary search needs this order. Rows with equal codes keep the order given, so
  // the first of them is the one found.
  std::stable_sort(installed.begin(), installed.end(),
                   [](const px_handler_entry& a, const px_handler_entry& b) { return a.op < b.op; });
}

std::span<const px_handler_entry> operationTable() { return installedTable(); }

const px_any_handler* findHandler(std::uint64_t op_code, std::span<const px_handler_entry> table) {
  // Finds the first row not below the code, which may be a higher one: with rows 400, 410 and 420,
  // code 405 lands on 410 and the equality test turns that into null.
  auto it = std::lower_bound(table.begin(), table.end(), op_code,
                             [](const px_handler_entry& e, std::uint64_t c) { return e.op < c; });
  return it != table.end() && it->op == op_code ? &it->handler : nullptr;
}

bool px_worker_census::tryLeave() {
  int serving = serving_.load();
  // A failed exchange reloads `serving`, so the condition is tested again on the current count.
  // With two workers and two stop requests at once, one moves 2 to 1 and the other then sees 1 and
  // is refused.
  while (serving > 1)
    if (serving_.compare_exchange_weak(serving, serving - 1)) return true;
  return false;
}

px_worker_census& census() {
  static px_worker_census workers;
  return workers;
}

px_dispatch_result dispatch(const px_worker& worker, px_worker_census& workers,
                            std::span<const px_handler_entry> table) {
  const std::uint64_t op_code = static_cast<std::uint64_t>(msg::extractFeature(
      worker.pool->getHeaderData(), static_cast<unsigned long long>(worker.pool->getHeaderSize())));
  if (op_code == code(op::CRQW_PING)) {
    sendStatus(worker, op_code, px_result_code::SUCCESS, px_ping_reply_text);
    return px_dispatch_result::served;
  }
  if (op_code == code(op::CRQW_WORKER_THREAD_EXIT)) return stopWorker(worker, workers);
  const px_any_handler* handler = findHandler(op_code, table);
  if (handler == nullptr) {
    sendStatus(worker, 0, px_dispatch_sites::unknown_operation.code,
               px_dispatch_sites::unknown_operation.reply);
    return px_dispatch_result::served;
  }
  // A handler's exception is logged and goes no further, since nothing in work_entry's loop would
  // catch it.
  try {
    invokeHandler(*handler, worker);
  } catch (const std::exception& e) {
    logSite(px_dispatch_sites::handler_threw, spdlog::level::critical,
            fmt::format("{} failed: {}", op_code, e.what()));
  } catch (...) {
    logSite(px_dispatch_sites::handler_threw, spdlog::level::critical, fmt::format("{} failed", op_code));
  }
  // Reached after a normal return and after an exception alike. A REP socket must send a reply
  // before it can receive again.
  px_answerUnanswered(worker, static_cast<px_operation_type>(op_code));
  return px_dispatch_result::served;
}

void work_entry(void* ctx, const std::atomic<bool>& run_flag, px_startup_gate* gate, int worker_index) {
  std::unique_ptr<px_tenantConfig> config;
  std::unique_ptr<px_bufferPool> pool;
  std::unique_ptr<px_fileSendBufferPool> file_pool;
  std::unique_ptr<px_zmqRepSocket> request_socket;
  std::unique_ptr<px_zmqReqSocket> session_socket;
  const std::string routing_id = px_worker_routing_id(worker_index);
  try {
    config = std::make_unique<px_tenantConfig>();
    pool = std::make_unique<px_bufferPool>();
    file_pool = std::make_unique<px_fileSendBufferPool>();
    request_socket = std::make_unique<px_zmqRepSocket>(ctx, px_str::dealer_addr, true, "");
    // The options are set before launch, since a ZeroMQ routing id applies only to connections
    // made afterwards. The receive timeout lets the loop look at run_flag again when no request
    // comes.
    zmq_setsockopt(request_socket->get(), ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
    zmq_setsockopt(request_socket->get(), ZMQ_LINGER, &linger_ms, sizeof linger_ms);
    zmq_setsockopt(request_socket->get(), ZMQ_ROUTING_ID, routing_id.data(), routing_id.size());
    request_socket->launch();
    session_socket = std::make_unique<px_zmqReqSocket>(ctx, px_str::session_addr, "");
    session_socket->launch();
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("5c2a8e14_d3b7_4f06_9e1a_6d4b2c80f7e5:The worker thread cannot start: {}", e.what());
    if (gate != nullptr) gate->failed(e.what());
    return;
  }
  px_worker_census& workers = census();
  // Joined only after setup succeeded, and before the gate hears of it, so a worker reported ready
  // is already counted.
  workers.join();
  if (gate != nullptr) gate->ready();

  const px_worker worker{session_socket->get(), request_socket->get(), pool.get(), config.get(),
                         file_pool.get()};
  px_request_arrivals& arrivals = requestArrivals();
  bool stopped_by_request = false;
  while (run_flag.load()) {
    pool->recvMsg(request_socket->get());
    if (!px_awaitsReply(request_socket->get())) continue;  // nothing arrived
    // A wake frame ends the loop without a reply and before an arrival is taken for it.
    if (px_isWorkerWake(pool->getHeaderData(), static_cast<std::size_t>(pool->getHeaderSize()))) break;
    // The request's database time counts from its arrival at the client port.
    const pg_deadline::request_scope deadline(arrivals.take(routing_id));
    if (dispatch(worker, workers) == px_dispatch_result::stop_worker) {
      stopped_by_request = true;
      break;
    }
  }
  // stopWorker has already counted the thread out through tryLeave. With three workers, counting
  // it out twice would leave 1 on record while two still serve.
  if (!stopped_by_request) workers.leave();
  SPDLOG_WARN("0ee59a60_d838_4916_8d59_13c6a07d2e24:The worker thread exiting");
  session_socket->close();
  request_socket->close();
}

}  // namespace work_entry
