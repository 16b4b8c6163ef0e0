// px_session_worker: the session thread.
//
// The session thread alone owns the login sessions (px_session_manager) and
// the upload leases (px_uploadSessionManager). Workers and the timer ask it
// one question at a time over the in-process REP socket bound at
// px_str::session_addr: each message is 8 bytes holding the address of an
// mx_WS_base-derived request; the answer is the address of a reply record
// (request code + 1) or null. Every received message is answered exactly once.
// Ownership moves with the address: this thread deletes requests, the asker
// deletes replies.
//
// Stopping: the thread serves until its own stop flag is cleared or the
// context is terminated; an interrupted receive (EINTR) does not end it. The
// main thread clears that flag only after it has joined every worker and the
// timer, so no asker can wait for ever on a thread that has left.
//
// Thread-safety: px_session_work_entry runs on its own thread; the serving
// functions are called only from that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>

#include "server/runtime/px_session.h"
#include "server/runtime/px_upload_lease.h"

struct mx_WS_base;

// What the session thread is built from; the tests inject clocks and sizes.
struct px_session_thread_setup {
  px_upload_size_tables sizes;
  px_session_manager::clock_fn session_clock = &px_session_manager::getNowTimestamp;
  px_uploadSessionManager::clock_fn lease_clock = &px_uploadSessionManager::clock::now;
  // Fulfilled once the socket is bound and the managers are built, or given
  // the exception that kept the thread from serving.
  std::promise<void>* ready = nullptr;
};

class session_holder {
 public:
  static constexpr int timeout_ms = 2000;
  static constexpr int linger_ms = 3000;

  // The thread's body: reads the tenants' upload sizes from the settings
  // file, then serves until keep_serving is false or the context ends. A
  // failure at start is logged at critical level and passed to `ready`.
  static void px_session_work_entry(void* ctx, const std::atomic<bool>& keep_serving,
                                    std::promise<void>* ready = nullptr);

  // The same with the managers built from `setup` instead of the settings file.
  static void serve(void* ctx, const std::atomic<bool>& keep_serving, px_session_thread_setup setup);

  // Sends one 8-byte message holding the record's address (null allowed).
  // False when it could not be sent; the record then still belongs to the
  // caller.
  static bool sendMsg(void* socket, const mx_WS_base* record);

  // Answers one received record (even codes are served, anything else is
  // logged and answered with null); the caller deletes the request.
  static void dispatch(void* socket, px_uploadSessionManager& leases, px_session_manager& sessions,
                       const mx_WS_base* request);

  // Upload-size tables of every configured tenant, read through a settings
  // object made for this purpose.
  static px_upload_size_tables readUploadSizes();
};
