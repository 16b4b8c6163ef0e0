// Upkeep of the latest-version mark: each part number has at most one row
// with is_latest true. A change that inserts a new latest row first clears
// the mark of every version (setPartAllVersionToOld) in the same
// transaction; a change that deletes one version leaves the mark on the
// highest remaining version and on no other (setPartNewestVersionToNew).
//
// Both run inside the caller's transaction, return false after a failed
// statement (logged at critical level), which leaves that transaction
// aborted, and true otherwise, also when the part has no rows.
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>

#include "server/protocol/px_letter_enums.h"

namespace work_modify {

bool setPartAllVersionToOld(PGconn* conn, px_part_type type, std::int64_t part_number);
bool setPartNewestVersionToNew(PGconn* conn, px_part_type type, std::int64_t part_number);

}  // namespace work_modify
