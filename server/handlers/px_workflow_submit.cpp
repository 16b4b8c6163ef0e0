/*
 * Stores a workflow submission inside one transaction and stops at the first step that fails.
 * submitWorkflow picks the operation's tag, and submit then makes the checks that need no
 * database, begins, checks a resubmission, locks the parts of a fixed template, writes the record,
 * nodes and files, and applies the template's effect. insert_record yields the workflow id under
 * which the later rows are written. An early return leaves the open transaction to its guard, and
 * the commit is left to the end callback.
 */
#include "server/handlers/px_workflow_submit.h"

#include <fmt/format.h>

#include "server/core/pgBind.h"
#include "server/core/px_part_number.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_lifecycle.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/handlers/px_workflow_writers.h"
#include "server/runtime/px_request_frame.h"

namespace {

using code = px_result_code;

// The reply is only a beginning: templateRefusal appends the reason, so a fault's text must read
// on after the colon.
constexpr px_site k_template_unusable{
    {}, "b40a3e2c_f3bc_456c_88f5_0a153c100f1e:The workflow template cannot be used: ", code::FAILED};
// The reply is formatted with the member's index, its value and the largest
// part number.
constexpr px_site k_part_out_of_range{
    {},
    "7874a1e5_8d22_42c3_a70c_1fbf9e791846:The member part_numbers[{}] holds {}, "
    "outside the part numbers 0 to {}; nothing was stored",
    code::FAILED};
constexpr px_site k_lock_failed{
    "b743e4ce_96f1_488b_a79e_ab73ad1b9531:Failed to lock the parts of the workflow->{}",
    "6f6fc07c_04d1_451b_860a_3d3194703317:Failed to lock the parts of the workflow"};
constexpr px_site k_executors_failed{
    "10f2bc36_1343_4b81_adfd_84474c779dc0:Failed to query data from tbl_employee->{}",
    "81d2f28e_3cf6_4060_9448_a54d21355d93:Failed to query data from tbl_employee"};
constexpr px_site k_begin_failed{"5808ae5a_f421_49db_99b1_08dd62c3f816:Failed to begin a transaction:{}",
                                 "5808ae5a_f421_49db_99b1_08dd62c3f816:Failed to begin a transaction"};
constexpr px_site k_commit_failed{"7cf379e9_b761_4dd7_ba3c_fb05756dba85:Failed to commit the workflow:{}",
                                  "7cf379e9_b761_4dd7_ba3c_fb05756dba85:Failed to commit the workflow"};
constexpr px_site k_newest_failed{
    "427abc40_558c_4ff0_a3c6_7c821e8dbcc2:Failed to query data from tbl_workflow_record->{}",
    "7f6463a7_91e0_478a_bbf4_ddcbbfb11e73:Failed to query data from tbl_workflow_record"};
constexpr px_site k_no_submission{
    {},
    "186b29fc_976a_483a_b184_93cb906fee27:No workflow has been submitted under this business number",
    code::FAILED};
// The reply ends with the state of the newest record.
constexpr px_site k_not_rejected{
    {},
    "645f1910_9320_4de8_894a_14f6e9d402a2:Only a rejected workflow can be resubmitted; "
    "the newest workflow of this business number is ",
    code::FAILED};
constexpr px_site k_not_creator{{}, px_noRightText, code::NO_RIGHT};
constexpr px_site k_review_query_failed{
    "510196f0_d188_4183_b1c9_eb27d4289e7c:Failed to query the release states of the parts->{}",
    "d16b7899_0693_4a98_a9c4_ff655612d8fd:Failed to query the release states of the parts"};
constexpr px_site k_revise_under_review{
    "4c2a8c1f_ccf5_429c_be08_48954e580e2a:A part under review cannot be revised",
    "4c2a8c1f_ccf5_429c_be08_48954e580e2a:A part under review cannot be revised", code::REVIEW_REFUSED,
    spdlog::level::err};

// The default is for a letter outside these three. 'R' does not get here, because
// check_resubmission asks for a word only when the state is something else.
const char* state_word(char audit_result) {
  switch (audit_result) {
    case 'N':
      return "pending";
    case 'P':
      return "passed";
    case 'A':
      return "abandoned";
    default:
      return "not rejected";
  }
}

px_failure not_rejected(char audit_result) {
  return px_refused(k_not_rejected, std::string(k_not_rejected.reply) + state_word(audit_result));
}

// Locks the newest record of the business number and checks that the
// creator may resubmit it. The second look at the newest id catches a
// resubmission that committed while this one waited for the lock.
px_done check_resubmission(pgBind& statement, std::int64_t business_number, const std::string& creator) {
  static const std::string lock_sql =
      "SELECT workflow_id, audit_result, creator FROM tbl_workflow_record WHERE part_number = $1 "
      "ORDER BY workflow_id DESC LIMIT 1 FOR UPDATE";
  static const std::string newest_sql =
      "SELECT max(workflow_id) FROM tbl_workflow_record WHERE part_number = $1";
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(lock_sql) != PQErrorCode::OK)
    return px_failed(k_newest_failed, statement.getErrMsg());
  if (statement.getResNrow() < 1) return px_refused(k_no_submission, {});
  // The values are copied out now because the same statement runs the second query below, and
  // locked_id is compared with its result.
  const std::int64_t locked_id = statement.get<std::int64_t>(0, 0);
  const char state = statement.get<char>(0, 1);
  // The creator is tested before the state, so somebody else gets the refusal for a missing right
  // whatever state the record is in.
  if (statement.get<std::string>(0, 2) != creator) return px_refused(k_not_creator, {});
  if (state != 'R') return not_rejected(state);
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(newest_sql) != PQErrorCode::OK)
    return px_failed(k_newest_failed, statement.getErrMsg());
  // A resubmission adds a record and leaves the old one at 'R', so the state test alone cannot
  // notice it. If two requests resubmit record 41, the second waits for the lock, still reads 41
  // as rejected, and then finds 42 as the newest id. It is answered as pending without reading the
  // state of 42.
  if (statement.get<std::int64_t>(0, 0) != locked_id) return not_rejected('N');
  return {};
}

// A fixed template stores its part numbers: each must be a part number.
px_done refuse_out_of_range(const std::vector<std::int64_t>& part_numbers) {
  // Both bounds are allowed values, and the first number outside them ends the check. For the list
  // 5, -1 the reply names part_numbers[1] and the value -1. An empty list passes.
  for (std::size_t i = 0; i < part_numbers.size(); ++i) {
    if (part_numbers[i] >= 0 && part_numbers[i] <= px_part_number::m_max_value) continue;
    return px_refused(k_part_out_of_range, fmt::format(fmt::runtime(k_part_out_of_range.reply), i,
                                                       part_numbers[i], px_part_number::m_max_value));
  }
  return {};
}

// Every node that an audit will open must have an executor who can decide
// it: an enabled account. The accounts are share-locked until the commit,
// so none is disabled or removed in between.
px_done refuse_undecidable_nodes(pgBind& statement, const pl_template_walk& walk) {
  static const std::string sql =
      "SELECT user_id, account_status FROM tbl_employee WHERE user_id = ANY($1::TEXT[]) FOR SHARE";
  // Only the nodes that can open are checked. The submitter's node 1 and nodes behind a gap in the
  // steps may name an executor without an account.
  const std::vector<pl_template_node> opened = walk.openedNodes();
  std::vector<std::string> executors;
  executors.reserve(opened.size());
  for (const pl_template_node& node : opened) executors.push_back(node.node_executor);
  statement.reset();
  // One person may execute several nodes; the duplicates do no harm, because ANY matches an
  // account's row once however often its id is listed.
  statement.bindArray(executors);
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(k_executors_failed, statement.getErrMsg());
  for (const pl_template_node& node : opened) {
    // The query promises no order and returns no row for an unknown id, so each node searches the
    // rows for its executor. Reaching the row count means that there is no such account.
    int row = 0;
    while (row < statement.getResNrow() && statement.get<std::string>(row, 0) != node.node_executor) ++row;
    // The missing row must be tested first, since the second test reads the status from that row.
    // For node 2001 with an unknown executor "x" the reason begins: the executor "x" of node 2.1
    // is no account.
    const char* fault = row == statement.getResNrow()  ? "is no account"
                        : !statement.get<bool>(row, 1) ? "is a disabled account"
                                                       : nullptr;
    if (fault != nullptr)
      return templateRefusal({"the executor \"" + node.node_executor + "\" of node " +
                              pl_workflow_numbering::nodeText(node.node_id) + " " + fault +
                              ", so nobody could decide that node"});
  }
  return {};
}

// Inserts the record; its workflow id and business number.
template <class Operation>
px_result<pl_submitted> insert_record(pgBind& statement, const pl_submission& submission,
                                      const pl_template_walk& walk, const std::string& creator) {
  // The two statements differ in where the business number comes from: a first submission draws it
  // from the sequence, a resubmission passes it in. PostgreSQL does not roll back nextval, so a
  // first submission that fails after this point leaves a gap in the business numbers.
  static const std::string first_sql =
      "insert into tbl_workflow_record (part_number,workflow_template_id,workflow_template_name,"
      "workflow_template,workflow_name,creator) "
      "values(nextval('workflow_part_number_seq'),$1,$2,$3,$4,$5) returning workflow_id,part_number";
  static const std::string again_sql =
      "insert into tbl_workflow_record (part_number,workflow_template_id,workflow_template_name,"
      "workflow_template,workflow_name,creator) "
      "VALUES ($1,$2,$3,$4,$5,$6) RETURNING workflow_id,part_number";
  statement.reset();
  // This bind shifts the ones after it by one: the template id is $2 in again_sql and $1 in
  // first_sql. The choice of the statement below has to follow the same condition.
  if (submission.business_number) statement.bind(static_cast<long long>(*submission.business_number));
  statement.bind(walk.template_id);
  statement.bind(walk.template_name);
  statement.bindJson(submission.workflow_template);
  statement.bind(submission.workflow_name);
  statement.bind(creator);
  const std::string& sql = submission.business_number ? again_sql : first_sql;
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() != 1)
    return px_failed(Operation::record_failed, statement.getErrMsg());
  // The columns come back as workflow_id, part_number, while pl_submitted starts with the business
  // number, so column 1 is read before column 0. Both are 64-bit integers, and the compiler would
  // not notice a swap.
  return pl_submitted{statement.get<std::int64_t>(0, 1), statement.get<std::int64_t>(0, 0)};
}

// The submitter's node 1 (passed with the comment) and the pending step-2
// nodes; any other node waits for its step.
template <class Operation>
px_done insert_first_nodes(pgBind& statement, std::int64_t workflow_id, const pl_template_walk& walk,
                           const std::string& comment) {
  static const std::string submitter_sql =
      "insert into tbl_node_audit (workflow_id,node_id,node_name,node_description,node_executor,"
      "audit_time,audit_result,audit_comment) values($1,$2,$3,$4,$5,CURRENT_TIMESTAMP,'P',$6)";
  static const std::string pending_sql =
      "insert into tbl_node_audit (workflow_id,node_id,node_name,node_description,node_executor) "
      "values($1,$2,$3,$4,$5)";
  for (const pl_template_node& node : walk.nodes) {
    // Only the stored id 1000 is the submitter's node. A node "1.1" is stored as 1001, which is
    // neither this node nor in step 2, so it gets no row. Nodes 1000, 2000, 2001 and 3000 give one
    // passed row and two pending ones.
    const bool submitter = node.node_id == pl_workflow_numbering::submitter_node;
    if (!submitter && !pl_workflow_numbering::inStep(node.node_id, 2)) continue;
    statement.reset();
    statement.bind(static_cast<long long>(workflow_id));
    statement.bind(node.node_id);
    statement.bind(node.node_name);
    statement.bind(node.node_description);
    statement.bind(node.node_executor);
    // Only submitter_sql has a sixth parameter; the pending statement takes five, so the comment
    // must not be bound for it.
    if (submitter) statement.bind(comment);
    if (statement.execute(submitter ? submitter_sql : pending_sql) != PQErrorCode::OK)
      return px_failed(submitter ? Operation::submitter_failed : Operation::step2_failed,
                       statement.getErrMsg());
  }
  return {};
}

// Writes one row for each attached file under the new workflow id and stops at the first failure.
// An empty list succeeds without a statement.
template <class Operation>
px_done insert_files(pgBind& statement, std::int64_t workflow_id,
                     const std::vector<mx_wfw_as_file_info>& files) {
  static const std::string sql =
      "insert into tbl_workflow_file (workflow_id,BLAKE2b,original_name,extend_name) values($1,$2,$3,$4)";
  for (const mx_wfw_as_file_info& file : files) {
    statement.reset();
    statement.bind(static_cast<long long>(workflow_id));
    // The hash is raw bytes, which may include zeros, so it is bound with its length and not as
    // text.
    statement.bindBinary(file.hash.data(), file.hash.size());
    statement.bind(file.original_name);
    statement.bind(file.extend_name);
    if (statement.execute(sql) != PQErrorCode::OK)
      return px_failed(Operation::file_failed, statement.getErrMsg());
  }
  return {};
}

// A revise would claim the under-review version of a part in another
// workflow's review, whose rejection could then never remove it.
template <class Kind>
px_done refuse_revise_under_review(PGconn* conn, const std::vector<std::int64_t>& part_numbers) {
  // Each Kind has its own instantiation and with it its own static string, so the table names of
  // the kinds cannot mix.
  static const std::string sql = "SELECT EXISTS (SELECT 1 FROM " + std::string(Kind::tables.table) +
                                 " WHERE part_number = ANY($1::BIGINT[]) AND release_status = 'U')";
  pgBind statement(conn);
  statement.bindArray(part_numbers);
  // SELECT EXISTS returns one row even when no part matches, so a missing row counts as a failed
  // query and not as "none under review".
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return px_failed(k_review_query_failed, statement.getErrMsg());
  if (statement.get<bool>(0, 0)) return px_failed(k_revise_under_review);
  return {};
}

// The affected rows of a fixed template, then its parts under review (a
// revise: the check that none is).
template <class Operation, class Kind, class Effect>
px_done apply_template(PGconn* conn, const pl_submission& submission, const pl_submitted& stored,
                       const std::string& creator) {
  using sites = pl_submission_kind_sites<Operation, Kind>;
  // The business number goes before the workflow id here. Both have the same type, so a swapped
  // pair would still compile.
  const px_done affected =
      pl_insertAffectedParts<Kind>(conn, stored.business_number, stored.workflow_id, submission.part_numbers);
  if (!affected) return px_answeredAs(affected.failure(), sites::affected);
  // Effect::reviews is known at compile time, so each instantiation holds one branch only. A
  // revise merely checks the parts' state; release and prototype move the parts to under review.
  if constexpr (!Effect::reviews) {
    return refuse_revise_under_review<Kind>(conn, submission.part_numbers);
  } else {
    const px_done reviewed = px_moveParts<px_under_review_move, Kind>(conn, submission.part_numbers, creator);
    if (!reviewed) return px_after(reviewed.failure(), px_failed(sites::review));
    return {};
  }
}

template <class Operation>
px_result<pl_submitted> submit(PGconn* conn, const pl_submission& submission, const pl_template_walk& walk,
                               const std::string& creator, const pl_submission_end& end) {
  const pl_fixed_template* fixed = findFixedTemplate(walk.template_id);
  // This check and the range check need no database, so a submission they refuse never opens a
  // transaction.
  if (auto fault = unendingTemplateFault(walk)) return templateRefusal(*fault);
  // A plain approval has no row in the table. Its part numbers are neither checked, locked nor
  // stored, here or in the steps below.
  if (fixed != nullptr) {
    if (px_done in_range = refuse_out_of_range(submission.part_numbers); !in_range) return in_range.failure();
  }
  px_transaction transaction(conn);
  if (px_done begun = pl_begin(transaction, k_begin_failed); !begun) return begun.failure();
  pgBind statement(conn);
  // The resubmission check comes before the part locks, so a refused resubmission does not wait
  // for parts that another workflow holds.
  if (submission.business_number) {
    px_done allowed = check_resubmission(statement, *submission.business_number, creator);
    if (!allowed) return allowed.failure();
  }
  if (fixed != nullptr) {
    // The visit turns the row's kind into a type. The lambda uses its argument only for decltype,
    // as the tags carry no data.
    const px_done locked = std::visit(
        [&](auto kind) { return pl_lockParts<decltype(kind)>(conn, submission.part_numbers, k_lock_failed); },
        fixed->kind);
    if (!locked) return locked.failure();
  }
  const px_result<pl_submitted> stored = insert_record<Operation>(statement, submission, walk, creator);
  if (!stored) return stored;
  if (px_done nodes = insert_first_nodes<Operation>(statement, stored->workflow_id, walk, submission.comment);
      !nodes)
    return nodes.failure();
  // The record and its first nodes are already inserted at this point, so a refusal here relies on
  // the rollback to remove them. The check has to stay inside the transaction, because its share
  // locks last only as long as that does.
  if (px_done decidable = refuse_undecidable_nodes(statement, walk); !decidable) return decidable.failure();
  if (px_done files = insert_files<Operation>(statement, stored->workflow_id, submission.files); !files)
    return files.failure();
  if (fixed != nullptr) {
    // Visiting both variants at once picks one instantiation of apply_template for the row's pair
    // of kind and effect; template -101, for example, runs it for px_doc_kind and
    // pl_prototype_effect.
    const px_done applied = std::visit(
        [&](auto kind, auto effect) {
          return apply_template<Operation, decltype(kind), decltype(effect)>(conn, submission, *stored,
                                                                             creator);
        },
        fixed->kind, fixed->effect);
    if (!applied) return applied.failure();
  }
  // The end runs last, when the rows are written but not yet committed, so it can still read them
  // back on this connection. Done from the end does not prove a commit: the ids are returned even
  // when it answered the request and left the transaction uncommitted.
  if (px_done ended = end(transaction, *stored); !ended) return ended.failure();
  return stored;
}

}  // namespace

px_failure templateRefusal(const pl_template_fault& fault) {
  return px_refused(k_template_unusable, std::string(k_template_unusable.reply) + fault.reason);
}

// The second parameter is unused; it is there so that the function fits pl_submission_end and can
// be the default end.
px_done commitSubmission(px_transaction& transaction, const pl_submitted&) {
  return pl_commit(transaction, k_commit_failed);
}

px_result<pl_submitted> submitWorkflow(PGconn* conn, const pl_submission& submission,
                                       const pl_template_walk& walk, const std::string& creator,
                                       const pl_submission_end& end) {
  // The tag chosen here supplies only the failure sites, while submit and insert_record test
  // business_number again for the behaviour. This is the one place that pairs the two, so a call
  // to submit from elsewhere would have to keep them in step.
  if (submission.business_number) return submit<pl_resubmission>(conn, submission, walk, creator, end);
  return submit<pl_creation>(conn, submission, walk, creator, end);
}
