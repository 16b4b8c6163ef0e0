// Upkeep of the latest-version mark: each part number has at most one row
// with is_latest true. A change that inserts a new latest row first clears
// the mark of every version (px_markAllVersionsOld) in the same transaction;
// a change that deletes one version leaves the mark on the highest remaining
// version and on no other (px_markNewestVersionLatest).
//
// Both run inside the caller's transaction and succeed also when the part has
// no rows. A failed statement leaves that transaction aborted and is handed up
// as its site (code 11, a log line with the database's message, no reply text
// of its own: the handler answers with the reply of the step it was in) --
// nothing is logged here.
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>

#include "server/protocol/px_letter_enums.h"
#include "server/runtime/px_result.h"

px_done px_markAllVersionsOld(PGconn* conn, px_part_type type, std::int64_t part_number);
px_done px_markNewestVersionLatest(PGconn* conn, px_part_type type, std::int64_t part_number);
