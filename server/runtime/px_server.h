// Start-up, serving and shutdown of Quorvex_server.
//
// run() sets up the log, reads the settings, opens the client port (ROUTER,
// CURVE server) and the in-process back end (DEALER), starts the worker
// threads, the session thread and the timer thread, binds the control PAIR
// socket and runs ZeroMQ's steerable proxy until "TERMINATE" arrives there.
// Then it stops the workers and the timer, and only after them the session
// thread (which they may still be waiting on), and closes everything. Replies
// that workers finish after the proxy has stopped are dropped, so that every
// zero-copy send buffer is back with its worker before the worker ends.
//
// Thread-safety: run() is called once, by the main thread.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

namespace px_server {

// Exit codes of the process.
enum px_exit_code : int {
  exit_stopped = 0,           // stopped by the control message
  exit_sodium_failed = 1,     // libsodium could not be initialised
  exit_settings_invalid = 2,  // the settings file cannot be read or breaks a rule
  exit_key_invalid = 3,       // the CURVE secret key is missing or malformed
  exit_startup_failed = 4,    // a socket or a thread could not be set up
  exit_settings_missing = 5,  // no settings file
};

// table: every request code served with a handler (the join of the handler
// groups, see server/handlers/px_handler_table.h); installed for the workers
// before they start.
int run(std::span<const px_handler_entry> table);

}  // namespace px_server
