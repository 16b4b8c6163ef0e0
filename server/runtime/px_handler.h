// The request handler signature and the entry type of the worker's operation
// table.
//
// Every request handler is a free function that decodes its request from the
// worker's buffer pool, does its work and sends exactly one reply on the
// request socket before it returns. The common form takes the worker's socket
// towards the session thread, its request (REP) socket, its buffer pool and its
// settings object. Handlers that only read the settings take them as const;
// the download-chunk handler also takes the worker's file send pool; the
// version handlers take no settings at all.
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
                            px_tenantConfig* config);
using px_reading_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool,
                                    const px_tenantConfig* config);
using px_download_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool,
                                     px_fileSendBufferPool* file_pool, const px_tenantConfig* config);
using px_version_handler = void (*)(void* session_socket, void* request_socket, px_bufferPool* pool);

using px_any_handler = std::variant<px_handler, px_reading_handler, px_download_handler, px_version_handler>;

// What a handler is called with: the worker's own objects.
struct px_handler_context {
  void* session_socket = nullptr;
  void* request_socket = nullptr;
  px_bufferPool* pool = nullptr;
  px_fileSendBufferPool* file_pool = nullptr;
  px_tenantConfig* config = nullptr;
};

// One row of the operation table: a request code and the handler serving it,
// written by the enumerator's name: {code(px_operation_type::CRQW_LOGIN), &work_acount::crqw_login}.
struct px_handler_entry {
  std::uint64_t op;
  px_any_handler handler;
};

constexpr std::uint64_t code(px_operation_type op) { return static_cast<std::uint64_t>(op); }

// Calls the entry's handler with the arguments of its kind.
inline void invokeHandler(const px_any_handler& handler, const px_handler_context& ctx) {
  struct caller {
    const px_handler_context& c;
    void operator()(px_handler h) const { h(c.session_socket, c.request_socket, c.pool, c.config); }
    void operator()(px_reading_handler h) const { h(c.session_socket, c.request_socket, c.pool, c.config); }
    void operator()(px_download_handler h) const {
      h(c.session_socket, c.request_socket, c.pool, c.file_pool, c.config);
    }
    void operator()(px_version_handler h) const { h(c.session_socket, c.request_socket, c.pool); }
  };
  std::visit(caller{ctx}, handler);
}
