// Deciding one node of a workflow (operation 960): a rejection ends the
// workflow and takes its parts back out of review; a pass waits for the rest
// of the step, opens the next step, or completes the workflow, applies its
// move to the parts and notifies every node's executor.
//
// The audits of one workflow are serialised: each locks the workflow's record
// row first and goes on only while the workflow is pending, so the last two
// passes of a step cannot both see the other's node still open, and no node
// of a rejected or abandoned workflow is decided. A completion whose move
// refuses or fails stores nothing; a refusal's reply names the part and the
// rule it breaks. The rejection clean-up and the completion take the part
// locks of the workflow's parts (after the record row's lock) before they
// move them.
//
// Thread safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "server/handlers/px_workflow_outcome.h"
#include "server/runtime/px_result.h"

struct pl_audit_request {
  std::int64_t workflow_id = 0;
  std::int32_t node_id = 0;
  char decision = 0;  // 'P' or 'R'; anything else is refused
  std::string comment;
};

// The plain end of an audit's transaction: commits; the failure when the
// commit failed.
px_done commitAudit(px_transaction& transaction, const std::int64_t& business_number);

// The business number of the audited workflow, or the failure. The audit's
// transaction ends with `end` (px_workflow_outcome.h).
px_result<std::int64_t> auditWorkflow(PGconn* conn, const pl_audit_request& request, const std::string& user,
                                      const pl_step_end<std::int64_t>& end = commitAudit);
