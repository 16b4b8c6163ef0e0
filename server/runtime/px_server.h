// Start-up, serving and shutdown of Quorvex_server.
//
// run() sets up the log, reads the settings, opens the client port (ROUTER,
// CURVE server) and the in-process back end (ROUTER), starts the worker
// threads, the session thread and the timer thread, binds the control
// endpoint and runs the load-balancing broker (px_broker.h) on the main thread
// until "TERMINATE" arrives there or SIGTERM/SIGINT does. Then it lets the
// requests in progress finish and their replies leave, stops the workers and
// the timer, and only after them the session thread (which they may still be
// waiting on), and closes everything; every wait is woken, so the stop takes
// well under a second when no request is in progress.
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
// before they start. before_serving (when given) runs once the control
// endpoint is bound (so no other server runs here) and before the broker
// hands out the first request (the file stores' start-up clean-up).
int run(std::span<const px_handler_entry> table, void (*before_serving)() = nullptr);

}  // namespace px_server
