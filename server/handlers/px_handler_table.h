// The path of one request, and the file that owns each step (under server/):
//
//   client socket   ROUTER with CURVE on the client port    runtime/px_server.cpp
//   -> broker       hands the request to an idle worker      runtime/px_broker.cpp
//   -> worker       REP socket; reads the operation code     runtime/px_work_entry.cpp
//   -> table        code -> handler (this file)              handlers/px_handler_table.cpp
//   -> frame        decode, token, right, account,           runtime/px_request_frame.h
//                   connection, whole request (px_serve)     (change options: px_change_frame.h)
//   -> body         the handler's own statements             handlers/px_work_<group>.cpp
//   -> reply        one record or status through the call's  runtime/px_request_frame.h,
//                   px_responder, encoded into a send slot   protocol/px_send_msg.h
//   and back: worker -> broker -> the client's connection.
//
// The operation table of the server: the join of every handler group's rows
// (the runtime's account and version handlers, and the groups of this
// folder). main hands it to the workers (px_server::run); the runtime itself
// knows no handler codes.
//
// A group adds itself by exporting `std::span<const px_handler_entry>
// handlerRows()` from its own header and naming it in px_handler_table.cpp.
//
// Thread-safety: built once on first use (thread-safe static
// initialisation), immutable afterwards.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

namespace work_handlers {

// Every row of every group, in the groups' order (the workers sort the
// table once, when it is installed: work_entry::installOperationTable).
std::span<const px_handler_entry> operationTable();

}  // namespace work_handlers
