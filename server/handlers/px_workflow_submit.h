// Storing a workflow submission: a first submission under a new business
// number (operation 560) or a resubmission under an existing one (570).
//
// One transaction: the record, the submitter's node 1 (passed, with the
// comment), the pending step-2 nodes, the attached files, the affected-part
// rows of a fixed template and, for release and prototype, the parts put under
// review. Anything that fails rolls all of it back.
//
// Refused before anything is stored: a template that nobody could ever end
// (no node in step 2, or a node that an audit will open whose executor is no
// account or a disabled one: the accounts are read under a share lock), and a
// fixed template's part number outside the part-number type. The parts of a
// fixed template are locked (px_lockParts, one global order) before their
// rows are read, so concurrent submissions naming the same part queue instead
// of deadlocking; the later one then finds the part taken.
//
// A resubmission is accepted only from the creator of the business number's
// newest record, and only while that record is rejected; the newest record is
// locked first, so two resubmissions of one rejection (or a resubmission and
// an abandon) cannot both go through.
//
// Thread safety: as the connection (one worker thread).
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/protocol/px_workflow_records.h"

// The site texts of one of the two submission operations.
struct pl_submission_texts {
  const char* record_log;
  const char* record_reply;
  const char* submitter_log;
  const char* submitter_reply;
  const char* step2_log;
  const char* step2_reply;
  const char* file_log;
  const char* file_reply;
  const char* affected_reply[3];  // by pl_part_kind
  const char* review_log[3];
  const char* review_reply[3];
  const char* readback_revise;
  const char* readback_other;
};

const pl_submission_texts& creationTexts();
const pl_submission_texts& resubmissionTexts();

struct pl_submission {
  // The business number of a resubmission; none for a first submission.
  std::optional<std::int64_t> business_number;
  std::string workflow_name;
  std::string workflow_template;  // the JSON text, stored as it came
  std::string comment;
  std::vector<std::int64_t> part_numbers;
  std::vector<mx_wfw_as_file_info> files;
};

struct pl_submitted {
  std::int64_t business_number = 0;
  std::int64_t workflow_id = 0;
};

// The end of a submission's open transaction once everything is written: it
// commits, or leaves the transaction to the guard's rollback. It returns the
// refusal that the caller still has to answer; nothing when it committed, or
// when it answered the request itself (a request handler reads the workflow
// back and encodes its reply before it commits, and a reply too large for a
// send slot is answered as such without a commit).
using pl_submission_end = std::function<std::optional<pl_refusal>(px_transaction&, const pl_submitted&)>;

// The plain end: commits; the refusal when the commit failed.
std::optional<pl_refusal> commitSubmission(px_transaction& transaction, const pl_submitted& stored);

// Stores the submission for `creator` and ends with `end`. `walk` is the
// checked template of submission.workflow_template.
pl_outcome<pl_submitted> submitWorkflow(PGconn* conn, const pl_submission& submission,
                                        const pl_template_walk& walk, const std::string& creator,
                                        const pl_workflow_model& model,
                                        const pl_submission_end& end = commitSubmission);

// The refusal of a template that cannot be used (code 0).
pl_refusal templateRefusal(const pl_template_fault& fault);

// The refusal of a read-back that failed (code 0).
pl_refusal readbackRefusal(const pl_submission_texts& texts, std::int32_t template_id,
                           const pl_workflow_model& model);
