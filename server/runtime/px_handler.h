// The request handler signatures, the worker's objects a handler works
// with, and the entry type of the worker's operation table.
//
// Every request handler is a free function that serves its request through
// the request frame (px_request_frame.h): it decodes the request from the
// worker's buffer pool, does its work and sends exactly one reply on the
// request socket before it returns. The common form takes the worker's socket
// towards the session thread, its request (REP) socket, its buffer pool and
// its settings object; the download-chunk handler also takes the worker's file
// send pool; the version handlers take no settings at all.
//
// Each handler group exports its rows (a span of px_handler_entry); the join
// of all groups is the worker's operation table (server/handlers).
//
// Thread-safety: handlers run on the worker thread that owns every argument;
// the table itself is immutable.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "server/protocol/px_operation_type.h"

class px_bufferPool;
class px_fileSendBufferPool;
class px_tenantConfig;

// session_socket: the worker's REQ socket towards the session thread (raw handle).
// request_socket: the worker's REP socket on which the request arrived (raw handle).
using px_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);
using px_download_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool,
                                     px_fileSendBufferPool* file_pool, const px_tenantConfig* config);
using px_version_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool);

using px_any_handler = std::variant<px_handler, px_download_handler, px_version_handler>;

// The worker's own objects that a handler works with (not owned).
struct px_worker {
  void* session_socket = nullptr;  // REQ socket towards the session thread
  void* request_socket = nullptr;  // REP socket the request arrived on
  px_bufferPool* pool = nullptr;
  const px_tenantConfig* config = nullptr;
  px_fileSendBufferPool* file_pool = nullptr;  // downloads only
};

// One row of the operation table: a request code and the handler serving it,
// written by the enumerator's name: {code(px_operation_type::CRQW_LOGIN), &work_acount::crqw_login}.
struct px_handler_entry {
  std::uint64_t op;
  px_any_handler handler;
};

constexpr std::uint64_t code(px_operation_type op) { return static_cast<std::uint64_t>(op); }

// Calls the entry's handler with the worker's objects its form takes.
inline void invokeHandler(const px_any_handler& handler, const px_worker& worker) {
  struct caller {
    const px_worker& w;
    void operator()(px_handler h) const { h(w.session_socket, w.request_socket, w.pool, w.config); }
    void operator()(px_download_handler h) const {
      h(w.session_socket, w.request_socket, w.pool, w.file_pool, w.config);
    }
    void operator()(px_version_handler h) const { h(w.session_socket, w.request_socket, w.pool); }
  };
  std::visit(caller{worker}, handler);
}
