// The row writers and part effects of the workflow handlers: affected-part
// rows, pending node rows, the abandon row, the clean-up of a rejected
// workflow and the transition of a passed one.
//
// Every function runs on the caller's connection inside the caller's open
// transaction, logs its own failures at critical level and reports them as
// false; none begins, commits or rolls back.
//
// Thread safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/handlers/px_workflow_model.h"

namespace work_new {

// One row per listed part, at its highest version; false when the statement
// fails (the schema's claim triggers included) or when fewer rows than listed
// part numbers were written (a part that does not exist, or one listed twice).
bool insertAffectedParts(PGconn* conn, pl_part_kind kind, std::int64_t business_number,
                         std::int64_t workflow_id, const std::vector<std::int64_t>& part_numbers);
bool insert_new_record_into_tbl_workflow_affected_material(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers);
bool insert_new_record_into_tbl_workflow_affected_document(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers);
bool insert_new_record_into_tbl_workflow_affected_supplier(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers);

// One pending node row per list position, in one statement; the four lists
// have equal length.
bool insert_new_record_into_tbl_node_audit(PGconn* conn, std::int64_t workflow_id,
                                           const std::vector<std::int32_t>& node_ids,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& descriptions,
                                           const std::vector<std::string>& executors);

// The abandon row (node 999999, result 'A') of a workflow.
bool insert_abandon_record_into_tbl_node_audit(PGconn* conn, std::int64_t workflow_id,
                                               const std::string& executor, const std::string& comment);

}  // namespace work_new

namespace work_modify {

// Removes the under-review versions that a rejected release or prototype
// workflow created, under the part locks of its parts; true when there was
// nothing to remove (revise, plain approval, no affected part).
bool clearOnWorkflowRejected(PGconn* conn, std::int64_t workflow_id, const pl_workflow_model& model);
bool clearOnWorkflowRejected(PGconn* conn, std::int64_t workflow_id);

enum class pl_completion { applied, plain_approval, failed };

// Applies the template's completion transition to the workflow's affected
// parts, under their part locks. failed when a statement failed or the
// transition refused (it logs its own refusal and names the part and the rule
// in `refusal`, when given); plain_approval for a template id outside the
// model.
pl_completion completeWorkflowParts(PGconn* conn, std::int64_t workflow_id, const std::string& creator,
                                    const pl_workflow_model& model, std::string* refusal = nullptr);
// completeWorkflowParts(...) == applied, over the server's model.
bool performPassInWorkflow(PGconn* conn, std::int64_t workflow_id, const std::string& creator);

}  // namespace work_modify
