// Ending workflow data: abandoning a rejected workflow (operation 970) and
// marking a notification read (operation 1130).
//
// Abandon is open only to the workflow's creator and only through the newest
// record of its business number, which is locked first; every record of the
// business number then becomes abandoned and the abandon row records who gave
// it up. A notification is marked read only by its recipient.
//
// Thread safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "server/handlers/px_workflow_outcome.h"
#include "server/runtime/px_result.h"

// The plain end of an abandonment's transaction: commits; the failure when
// the commit failed.
px_done commitAbandon(px_transaction& transaction, const std::int64_t& business_number);

// The business number of the abandoned workflow, or the failure. The
// transaction ends with `end` (px_workflow_outcome.h).
px_result<std::int64_t> abandonWorkflow(PGconn* conn, std::int64_t workflow_id, const std::string& user,
                                        const std::string& comment,
                                        const pl_step_end<std::int64_t>& end = commitAbandon);

// The notification id, or the failure. One statement, no transaction.
px_result<std::int64_t> readNotification(PGconn* conn, std::int64_t notification_id, const std::string& user);
