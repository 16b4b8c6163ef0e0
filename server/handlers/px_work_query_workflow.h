// The workflow record reader: the full record of one business number, as the
// workflow query (1700) sends it and workflow creation and resubmission read
// it back after their commit.
//
// Runs on the caller's connection without a transaction of its own; each of
// its five statements sees the latest committed state. A failed statement
// fails the whole read: its site (logged at critical level with the
// database's message when the caller answers it, code 0) has no reply text
// of its own -- each caller names the read that failed in its reply.
//
// Thread-safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>

#include "server/protocol/px_workflow_records.h"
#include "server/runtime/px_result.h"

namespace work_query {

// The newest workflow of the business number (its record, affected parts and
// files) with the node rows of all its workflows, oldest workflow first, each
// in node order. A business number without workflows gives the preset record
// (zeros, empty texts and lists, result 'N').
px_result<mx_workflow> getWorkflowInfo(PGconn* conn, std::int64_t business_number);

}  // namespace work_query
