// px_workflow_writers: the row writers and part effects of the workflow
// steps -- affected-part rows, pending node rows, the abandon row, the part
// locks of a workflow's parts, the clean-up of a rejected workflow and the
// move of a passed one.
//
// Every function runs on the caller's connection inside the caller's open
// transaction and never begins, commits or rolls back. A failure comes back
// as the failing site with the database's message (nothing is logged on the
// way up); the lines a clean-up or completion writes for a workflow that
// needs no part change (a plain approval, a revise) are notes, not failures,
// and are logged where they are found.
//
// Thread safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/handlers/px_workflow_model.h"
#include "server/runtime/px_result.h"

// One row per listed part of the kind, at its highest version; the site's
// failure when the statement fails (the schema's claim triggers included) or
// when fewer rows than listed part numbers were written (a part that does
// not exist, or one listed twice).
template <class Kind>
px_done pl_insertAffectedParts(PGconn* conn, std::int64_t business_number, std::int64_t workflow_id,
                               const std::vector<std::int64_t>& part_numbers);

// Takes the part locks of the listed parts of the kind (px_lockParts: one
// global order), as every change of a part does before it reads the states it
// tests; `failed` with the database's message when it cannot.
template <class Kind>
px_done pl_lockParts(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const px_site& failed);

// One pending row per node, in one statement.
px_done pl_insertPendingNodes(PGconn* conn, std::int64_t workflow_id,
                              const std::vector<pl_template_node>& nodes);

// The abandon row (node 999999, result 'A') of a workflow.
px_done pl_insertAbandonRow(PGconn* conn, std::int64_t workflow_id, const std::string& executor,
                            const std::string& comment);

// Removes the under-review versions that a rejected release or prototype
// workflow created, under the part locks of its parts; done when there was
// nothing to remove (revise, plain approval, no affected part). A part left
// without a latest row gets the mark on its highest remaining version, and a
// part whose mark another version took meanwhile (a new version of a lower
// number, or its check-out) keeps it there: each part ends with exactly one
// latest row.
px_done pl_clearRejectedWorkflow(PGconn* conn, std::int64_t workflow_id);

// Applies the template's completion move to the workflow's affected parts,
// under their part locks; done for a plain approval. A move's refusal names
// the part and the rule in the failure's reply text.
px_done pl_completeWorkflowParts(PGconn* conn, std::int64_t workflow_id, const std::string& creator);
