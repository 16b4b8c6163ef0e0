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

// Every row of every group, sorted by code.
std::span<const px_handler_entry> operationTable();

}  // namespace work_handlers
