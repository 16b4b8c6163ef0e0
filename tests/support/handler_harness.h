// Test harness that runs request handlers in-process, the way a worker does:
// a real session thread behind the worker's session socket, a REP/REQ socket
// pair standing in for the client, the worker's buffer pools and a
// px_tenantConfig whose tenant 1 is a fresh copy of an initialised database.
//
//   quorvex_test::handler_harness h;                // copy of the template, ~0.2 s
//   const px_token token = h.login("admin", 2);     // a session of the session thread
//   h.exec("insert into tbl_material ...");         // fixture rows (autocommit)
//   auto frames = h.call(&work_query::crqw_query_mat_all_version,
//                        quorvex_test::pack(1350u, token, 42));
//   auto reply = quorvex_test::unpack<mx_WRPC_query_mat_all_version>(frames.at(0));
//
// The template database (the embedded schema with its seed accounts) is made
// once per test server and schema text and shared by every test process
// (CREATE DATABASE ... TEMPLATE); each harness drops its copy when it ends.
// The database session time zone of the tenant connection is pinned to
// "Asia/Shanghai" (UTC+8) so time texts are predictable.
//
// Log lines of the default logger are captured while the harness lives
// (pattern "%L [%s:%#] %v": level letter, source file and line, text).
//
// Not thread-safe: one harness per test, used from the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/core/px_bufferPool.h"
#include "server/core/px_token.h"
#include "server/protocol/px_execute_info.h"
#include "server/runtime/px_handler.h"
#include "server/runtime/px_tenantConfig.h"
#include "tests/server/runtime/log_capture.h"
#include "tests/support/scratch_database.h"

namespace quorvex_test {

// The one-array header frame of the values, as a client packs it.
template <typename... T>
std::string pack(const T&... values) {
  msgpack::sbuffer out;
  msgpack::packer<msgpack::sbuffer> packer(out);
  packer.pack_array(sizeof...(values));
  (packer.pack(values), ...);
  return std::string(out.data(), out.size());
}

// The frame decoded as Record (throws msgpack's errors when it is not one).
template <typename Record>
Record unpack(const std::string& frame) {
  Record record;
  msgpack::unpack(frame.data(), frame.size()).get().convert(record);
  return record;
}

inline mx_executeInfo status_of(const std::string& frame) { return unpack<mx_executeInfo>(frame); }

inline mx_executeInfo status(std::uint64_t request_op, std::uint64_t code, const std::string& text) {
  return {px_operation_type::EXECUTE_INFO, static_cast<px_operation_type>(request_op), code, text};
}

// A worker's sockets on an in-process pair: a real session thread behind
// the worker's session socket, a REP socket for the worker and a REQ socket
// standing in for the client. The session thread is woken and stopped when
// it ends, without waiting out its receive time-out.
class worker_sockets {
 public:
  explicit worker_sockets(const char* address);
  ~worker_sockets();
  worker_sockets(const worker_sockets&) = delete;
  worker_sockets& operator=(const worker_sockets&) = delete;

  void* rep() const { return rep_->get(); }
  void* req() const { return req_->get(); }
  void* session() const { return session_socket_->get(); }
  // Every frame of the reply waiting on the client socket.
  std::vector<std::string> replies() const;

 private:
  void wakeSessionThread() noexcept;

  px_zmqCtx ctx_;
  std::atomic<bool> session_running_{false};
  std::thread session_;
  std::unique_ptr<px_zmqRepSocket> rep_;
  std::unique_ptr<px_zmqReqSocket> req_;
  std::unique_ptr<px_zmqReqSocket> session_socket_;
};

class handler_harness {
 public:
  static constexpr std::uint64_t tenant_id = 1;
  static constexpr const char* time_zone = "Asia/Shanghai";

  handler_harness();
  ~handler_harness();
  handler_harness(const handler_harness&) = delete;
  handler_harness& operator=(const handler_harness&) = delete;

  // False when no test server is configured (use QUORVEX_REQUIRE_DATABASE).
  bool available() const { return database_ != nullptr && database_->available(); }
  const scratch_database& database() const { return *database_; }

  // A token of a live session of the session thread.
  px_token login(const std::string& user_id, std::int64_t role, std::uint64_t tenant = tenant_id);

  // Sends header (and body, when not empty, as a second frame) from the
  // client side, receives it into the worker's pool, runs handler and returns
  // every reply frame. Fails the test when the handler left the request
  // unanswered.
  std::vector<std::string> call(const px_any_handler& handler, const std::string& header,
                                const std::string& body = {});
  // call() for a handler that answers with one status frame.
  mx_executeInfo callStatus(const px_any_handler& handler, const std::string& header);

  // Fixture SQL on a connection of its own (autocommit); fails the test on
  // error and returns the first cell of the first row, if any.
  std::string exec(const std::string& sql);
  // Runs sql as the superuser and returns the error text (empty on success).
  std::string tryExec(const std::string& sql);

  // The worker's tenant connection (what handlers get from getPGConn).
  PGconn* tenantConnection() const;
  const px_tenantConfig& config() const { return *config_; }
  // The worker's pool, as the last call left it.
  const px_bufferPool& pool() const { return *pool_; }

  const log_capture& logs() const { return *logs_; }
  // Captured lines that contain text.
  std::vector<std::string> logLines(const std::string& text) const;

 private:
  std::unique_ptr<log_capture> logs_;
  std::unique_ptr<scratch_database> database_;
  std::filesystem::path folder_;
  std::unique_ptr<px_tenantConfig> config_;
  std::unique_ptr<worker_sockets> sockets_;
  std::unique_ptr<px_bufferPool> pool_;
  std::unique_ptr<px_fileSendBufferPool> file_pool_;
  PGconn* fixture_ = nullptr;
};

// Name of the shared template database of the current schema, made on first
// use; empty when no test server is configured.
std::string initialised_template();

}  // namespace quorvex_test
