/*
 * Records one executor's decision on one node and moves the workflow on as that decision requires.
 * Everything runs in one transaction: the record row is locked, the caller's node is decided, then
 * a rejection closes the workflow, while a pass waits, opens the next step or completes it. Which
 * of the three a pass does is read from the stored nodes and the template after the decision, so
 * that order matters. The helpers share one statement object and take what they need out of a
 * result before reusing it. A failing step returns before `end`, so nothing is committed.
 */
#include "server/handlers/px_workflow_audit.h"

#include <fmt/format.h>

#include <variant>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/handlers/px_workflow_writers.h"

namespace {

using code = px_result_code;

// Answered before a transaction is begun, so an unknown decision touches no row.
constexpr px_site k_bad_decision{
    {}, "970744f0_31a5_40d5_9b0e_8347cbde33fd:Failed to audit the workflow", code::FAILED};
constexpr px_site k_begin_failed{"62a80512_e83c_4939_b81a_aaacd5e75206:Failed to begin a transaction:{}",
                                 "62a80512_e83c_4939_b81a_aaacd5e75206:Failed to begin a transaction"};
constexpr px_site k_commit_failed{"ac3d4119_3d48_4ddc_a1b2_89a762613c34:Failed to commit the audit:{}",
                                  "ac3d4119_3d48_4ddc_a1b2_89a762613c34:Failed to commit the audit"};
constexpr px_site k_lock_failed{
    "537ee542_c377_40a9_812a_718a4c9278b8:Failed to query data from tbl_workflow_record->{}",
    "ea9f2c56_4197_4711_b14c_95f999259423:Failed to query data from tbl_workflow_record"};
// The reply when the rejected workflow's parts cannot be taken out of review
// (the clean-up's own site is logged).
constexpr px_site k_cleanup_failed{{},
                                   "35d456a5_895b_43bd_a8f4_7131a9a1e8f7:Failed to remove the under-review "
                                   "versions of the rejected workflow"};
// The log line and reply end with the fault.
constexpr px_site k_stored_template_unusable{
    "0d7b8b91_e2e1_4217_ad2e_6cc2af910c4d:The stored workflow template cannot be used: {}",
    "0d7b8b91_e2e1_4217_ad2e_6cc2af910c4d:The stored workflow template cannot be used: ", code::FAILED,
    spdlog::level::critical};
// The reply when the next step's nodes cannot be stored (the writer's site is
// logged).
constexpr px_site k_next_step_failed{
    {}, "c560621d_6110_430b_8eac_60ccbf6a40e9:Failed to insert data into tbl_node_audit"};
// Logged after the completion's own line; the log line and reply end with
// ": " and the part and rule a move refused, when it refused one.
constexpr px_site k_completion_failed{
    "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition to its "
    "parts{}",
    "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition to its parts",
    code::DATABASE_FAILED, spdlog::level::critical};
constexpr px_site k_close_failed{
    "594f5e76_44c8_4570_97c0_91ecdae68e7a:Failed to update data in tbl_node_audit:{}",
    "d2122106_786a_4bf0_8ddd_d4bc6365067b:Failed to update data in tbl_node_audit"};
constexpr px_site k_reject_record_failed{
    "d2c4d5e1_5f5a_4aa0_af87_6e815999f16b:Failed to update data in tbl_workflow_record:{}",
    "47a5f16d_0052_4f7d_8cc4_6012d0324b3a:Failed to update data in tbl_workflow_record"};
constexpr px_site k_open_nodes_failed{
    "250bc1ab_54cf_410c_b61f_d78f992f1f78:Failed to query data from tbl_node_audit:{}",
    "0654e851_fbee_4093_bfc9_2712cdf67cc0:Failed to query data from tbl_node_audit"};
constexpr px_site k_template_read_failed{
    "adaf0c47_b3d3_45d3_9fbf_5e82e4b29f7a:Failed to query data from tbl_workflow_record:{}",
    "5300be4c_d2a2_4095_af72_87008c16f577:Failed to query data from tbl_workflow_record"};
constexpr px_site k_pass_record_failed{
    "8b2f3a86_eb86_4cd7_b6ba_88cc2192d6dc:Failed to update data int tbl_workflow_record:{}",
    "8b13b760_5d01_4efb_8778_776ea991c8df:Failed to update data from tbl_workflow_record"};
constexpr px_site k_notify_failed{
    "72bdf656_1ee1_4870_b851_f69ef834c204:Failed to insert data into tbl_notification:{}",
    "c6d2c39b_1093_40ca_a49a_4218dfa954ec:Failed to insert data into tbl_notification"};

// The sites of the node decision, which differ between pass and reject:
// a failed update, and no pending node of the caller to decide (only a pass
// logs that, with the workflow and node).
struct decision_sites {
  px_site update_failed;
  px_site no_node;
};
constexpr decision_sites k_reject_sites{
    {"2e2caa9e_dede_44ea_a8a3_518351c5f4e9:Failed to update data in tbl_node_audit:{}",
     "fecc956a_a975_402f_9e64_90a770aa5058:Failed to update data in tbl_node_audit"},
    {{}, "dd4fa4b9_c2fa_41e8_b7c3_b19524e723f1:No target approval node found", code::NOT_FOUND},
};
constexpr decision_sites k_pass_sites{
    {"368d5ac4_14cf_4eb5_a7f0_34a772207cc0:Failed to update data in tbl_node_audit:{}",
     "45e5077f_99f9_4cfc_b7b7_7952c6ef72a9:Failed to update data in tbl_node_audit"},
    {"Faild to find record:{}", "7d29ab19_06f0_4a17_8b30_f8b6b22b7e91:No target approval node found",
     code::NOT_FOUND, spdlog::level::critical},
};

// Each decision but 'P' gets the reject sites, which is exact only because auditWorkflow has
// refused all letters except 'P' and 'R' beforehand.
const decision_sites& sites_of(const pl_audit_request& request) {
  return request.decision == 'P' ? k_pass_sites : k_reject_sites;
}

// The answer when the caller has no pending node to decide in the workflow.
px_failure no_target_node(const pl_audit_request& request) {
  // For a pass on workflow 12, node 3, the log line ends in work_flow_id=12,node_id=3. For a
  // rejection the same text is built, but its site has no log text and only the reply is sent.
  return px_failed(sites_of(request).no_node,
                   fmt::format("work_flow_id={},node_id={}", request.workflow_id, request.node_id));
}

// Locks the record row; its business number while the workflow is pending.
// A workflow that is not pending (or not there) has no node to decide.
px_result<std::int64_t> lock_pending_record(pgBind& statement, const pl_audit_request& request) {
  static const std::string sql =
      "SELECT audit_result, part_number FROM tbl_workflow_record WHERE workflow_id = $1 FOR UPDATE";
  statement.reset();
  statement.bind(static_cast<long long>(request.workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(k_lock_failed, statement.getErrMsg());
  // 'N' is the pending state. Once the record holds another result, or there is no row, the caller
  // gets the same answer as for a node that is not theirs.
  if (statement.getResNrow() < 1 || statement.get<char>(0, 0) != 'N') return no_target_node(request);
  return statement.get<std::int64_t>(0, 1);
}

// Decides the caller's pending node.
px_done decide_node(pgBind& statement, const pl_audit_request& request, const std::string& user) {
  // The where clause is the permission check: the node must belong to the workflow, have the
  // caller as executor and still be 'N'. Deciding the same node twice therefore matches no row the
  // second time. Both statements number their four parameters alike, so one set of binds serves
  // either.
  static const std::string reject_sql =
      "update tbl_node_audit set audit_time=CURRENT_TIMESTAMP,audit_result='R',audit_comment=$1 "
      "where workflow_id=$2 and node_id=$3 and node_executor=$4 and audit_result='N' returning audit_id";
  static const std::string pass_sql =
      "update tbl_node_audit set audit_time=CURRENT_TIMESTAMP,audit_result='P',audit_comment=$1 "
      "where workflow_id=$2 and node_id=$3 and node_executor=$4 and audit_result='N' returning audit_id";
  statement.reset();
  statement.bind(request.comment);
  statement.bind(static_cast<long long>(request.workflow_id));
  statement.bind(request.node_id);
  statement.bind(user);
  if (statement.execute(request.decision == 'P' ? pass_sql : reject_sql) != PQErrorCode::OK)
    return px_failed(sites_of(request).update_failed, statement.getErrMsg());
  // An update that matches nothing still succeeds, so the returned rows must be counted to tell a
  // decision from no decision.
  if (statement.getResNrow() < 1) return no_target_node(request);
  return {};
}

// Runs a statement of one workflow id parameter.
px_done run_for_workflow(pgBind& statement, const std::string& sql, std::int64_t workflow_id,
                         const px_site& failed) {
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(failed, statement.getErrMsg());
  return {};
}

// Runs after the caller's node has become 'R', so the delete of nodes still at 'N' spares it and
// keeps every decision already made. The clean-up of the parts gets the same connection, so its
// work is part of this transaction too.
px_done reject(PGconn* conn, pgBind& statement, std::int64_t workflow_id) {
  static const std::string close_sql =
      "delete from tbl_node_audit where workflow_id=$1 and audit_result='N';";
  static const std::string record_sql =
      "update tbl_workflow_record set audit_result='R',completion_time=now() where workflow_id=$1 returning "
      "part_number;";
  if (px_done closed = run_for_workflow(statement, close_sql, workflow_id, k_close_failed); !closed)
    return closed;
  if (px_done ended = run_for_workflow(statement, record_sql, workflow_id, k_reject_record_failed); !ended)
    return ended;
  if (px_done cleared = pl_clearRejectedWorkflow(conn, workflow_id); !cleared)
    return px_answeredAs(cleared.failure(), k_cleanup_failed);
  return {};
}

// Whether a node of the workflow is still open.
px_result<bool> any_open_node(pgBind& statement, std::int64_t workflow_id) {
  // The caller's own pass is already stored in this transaction, so its node no longer counts as
  // open. For nodes at 'P', 'P' and 'N' the answer is true; once the last becomes 'P' it is false.
  static const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM tbl_node_audit WHERE workflow_id=$1  AND audit_result ='N')";
  px_done asked = run_for_workflow(statement, sql, workflow_id, k_open_nodes_failed);
  if (!asked) return asked.failure();
  // EXISTS yields one row either way, so an empty result is treated as a failed query, not as "no
  // open node".
  if (statement.getResNrow() < 1) return px_failed(k_open_nodes_failed, statement.getErrMsg());
  return statement.get<bool>(0, 0);
}

struct stored_template {
  pl_template_walk walk;
  std::string creator;
};

px_result<stored_template> read_template(pgBind& statement, std::int64_t workflow_id) {
  static const std::string sql =
      "select workflow_template::text, part_number, creator from tbl_workflow_record where workflow_id=$1;";
  px_done read = run_for_workflow(statement, sql, workflow_id, k_template_read_failed);
  if (!read) return read.failure();
  if (statement.getResNrow() < 1) return px_failed(k_template_read_failed, statement.getErrMsg());
  // The template is walked again from its stored text whenever a step is finished. walkTemplate
  // gives either a walk or a fault, so the fault is tested first; the std::get below would throw
  // on it.
  auto walked = walkTemplate(statement.get<std::string>(0, 0));
  if (auto* fault = std::get_if<pl_template_fault>(&walked))
    return px_refused(k_stored_template_unusable,
                      std::string(k_stored_template_unusable.reply) + fault->reason, fault->reason);
  return stored_template{std::move(std::get<pl_template_walk>(walked)), statement.get<std::string>(0, 2)};
}

// Runs once the last step is passed: the record becomes 'P', the parts are moved, then the
// executors are notified. Everything is still uncommitted, so a refused move also takes back the
// 'P' set just before.
px_done complete(PGconn* conn, pgBind& statement, std::int64_t workflow_id, const stored_template& stored) {
  static const std::string record_sql =
      "update tbl_workflow_record set completion_time=now(),audit_result='P' where workflow_id=$1 returning "
      "part_number";
  // UNNEST turns the array into one row per element, so a single insert serves every executor:
  // three names give three notifications, an empty array none.
  static const std::string notify_sql =
      "INSERT INTO tbl_notification (workflow_id, user_id) SELECT $1::BIGINT, u_id FROM UNNEST($2::text[]) "
      "AS u_id;";
  if (px_done ended = run_for_workflow(statement, record_sql, workflow_id, k_pass_record_failed); !ended)
    return ended;
  if (px_done moved = pl_completeWorkflowParts(conn, workflow_id, stored.creator); !moved) {
    // A refusal names the part and the rule; a failed statement only logs.
    const std::string& refused = moved.failure().reply;
    // The log text has its `{}` directly after "parts", so the tail carries its own separator. A
    // refusal "X" gives ": X"; an empty one adds nothing to either message.
    const std::string tail = refused.empty() ? std::string() : ": " + refused;
    return px_after(moved.failure(),
                    px_refused(k_completion_failed, std::string(k_completion_failed.reply) + tail, tail));
  }
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  statement.bindArray(stored.walk.executors());
  if (statement.execute(notify_sql) != PQErrorCode::OK)
    return px_failed(k_notify_failed, statement.getErrMsg());
  return {};
}

// The next step's nodes are inserted here only once none is open, so the open-node test can ask
// about the whole workflow without naming a step.
px_done pass(PGconn* conn, pgBind& statement, const pl_audit_request& request) {
  const px_result<bool> open = any_open_node(statement, request.workflow_id);
  if (!open) return open.failure();
  if (*open) return {};  // the step waits for its other nodes
  const px_result<stored_template> stored = read_template(statement, request.workflow_id);
  if (!stored) return stored.failure();
  // The decided node's number gives its step. In a template of three steps, a pass that finishes
  // step 2 opens the nodes of step 3, and one that finishes step 3 finds no nodes for step 4,
  // which is the sign to complete the workflow.
  const auto next = stored->walk.nodesOfStep(pl_workflow_numbering::stepOf(request.node_id) + 1);
  if (next.empty()) return complete(conn, statement, request.workflow_id, *stored);
  if (px_done opened = pl_insertPendingNodes(conn, request.workflow_id, next); !opened)
    return px_answeredAs(opened.failure(), k_next_step_failed);
  return {};
}

}  // namespace

px_done commitAudit(px_transaction& transaction, const std::int64_t&) {
  return pl_commit(transaction, k_commit_failed);
}

px_result<std::int64_t> auditWorkflow(PGconn* conn, const pl_audit_request& request, const std::string& user,
                                      const pl_step_end<std::int64_t>& end) {
  if (request.decision != 'P' && request.decision != 'R') return px_refused(k_bad_decision, {});
  px_transaction transaction(conn);
  if (px_done begun = pl_begin(transaction, k_begin_failed); !begun) return begun.failure();
  pgBind statement(conn);
  const px_result<std::int64_t> locked = lock_pending_record(statement, request);
  if (!locked) return locked;
  if (px_done decided = decide_node(statement, request, user); !decided) return decided.failure();
  const px_done done =
      request.decision == 'P' ? pass(conn, statement, request) : reject(conn, statement, request.workflow_id);
  if (!done) return done.failure();
  // The business number read under the lock goes to `end` and, if that succeeds, to the caller.
  // `end` must finish the transaction, since nothing after it commits.
  if (px_done ended = end(transaction, *locked); !ended) return ended.failure();
  return locked;
}
