#include "server/handlers/px_workflow_audit.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <variant>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_workflow_writers.h"

namespace {

constexpr const char* decision_refusal_text =
    "970744f0_31a5_40d5_9b0e_8347cbde33fd:Failed to audit the workflow";
constexpr const char* begin_failure_text =
    "62a80512_e83c_4939_b81a_aaacd5e75206:Failed to begin a transaction";
constexpr const char* commit_failure_text = "ac3d4119_3d48_4ddc_a1b2_89a762613c34:Failed to commit the audit";
constexpr const char* lock_log =
    "537ee542_c377_40a9_812a_718a4c9278b8:Failed to query data from tbl_workflow_record->{}";
constexpr const char* lock_reply =
    "ea9f2c56_4197_4711_b14c_95f999259423:Failed to query data from tbl_workflow_record";
constexpr const char* cleanup_failure_text =
    "35d456a5_895b_43bd_a8f4_7131a9a1e8f7:Failed to remove the under-review versions of the rejected "
    "workflow";
constexpr const char* template_failure_text =
    "0d7b8b91_e2e1_4217_ad2e_6cc2af910c4d:The stored workflow template cannot be used: ";
constexpr const char* next_step_failure_text =
    "c560621d_6110_430b_8eac_60ccbf6a40e9:Failed to insert data into tbl_node_audit";
constexpr const char* transition_failure_text =
    "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition to its parts";

// The texts of the node decision, which differ between pass and reject.
struct decision_texts {
  const char* update_log;
  const char* update_reply;
  const char* none_reply;
};
constexpr decision_texts reject_texts = {
    "2e2caa9e_dede_44ea_a8a3_518351c5f4e9:Failed to update data in tbl_node_audit:{}",
    "fecc956a_a975_402f_9e64_90a770aa5058:Failed to update data in tbl_node_audit",
    "dd4fa4b9_c2fa_41e8_b7c3_b19524e723f1:No target approval node found",
};
constexpr decision_texts pass_texts = {
    "368d5ac4_14cf_4eb5_a7f0_34a772207cc0:Failed to update data in tbl_node_audit:{}",
    "45e5077f_99f9_4cfc_b7b7_7952c6ef72a9:Failed to update data in tbl_node_audit",
    "7d29ab19_06f0_4a17_8b30_f8b6b22b7e91:No target approval node found",
};

const decision_texts& texts_of(const pl_audit_request& request) {
  return request.decision == 'P' ? pass_texts : reject_texts;
}

// The answer when the caller has no pending node to decide in the workflow.
pl_refusal no_target_node(const pl_audit_request& request) {
  if (request.decision == 'P')
    SPDLOG_CRITICAL("Faild to find record:work_flow_id={},node_id={}", request.workflow_id, request.node_id);
  return {px_result_code::NOT_FOUND, texts_of(request).none_reply};
}

// Locks the record row; its business number while the workflow is pending.
// A workflow that is not pending (or not there) has no node to decide.
pl_outcome<std::int64_t> lock_pending_record(pgBind& statement, const pl_audit_request& request) {
  static const std::string sql =
      "SELECT audit_result, part_number FROM tbl_workflow_record WHERE workflow_id = $1 FOR UPDATE";
  statement.reset();
  statement.bind(static_cast<long long>(request.workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, lock_log, lock_reply, statement);
  if (statement.getResNrow() < 1 || statement.get<char>(0, 0) != 'N') return no_target_node(request);
  return statement.get<std::int64_t>(0, 1);
}

// Decides the caller's pending node.
std::optional<pl_refusal> decide_node(pgBind& statement, const pl_audit_request& request,
                                      const std::string& user) {
  static const std::string reject_sql =
      "update tbl_node_audit set audit_time=CURRENT_TIMESTAMP,audit_result='R',audit_comment=$1 "
      "where workflow_id=$2 and node_id=$3 and node_executor=$4 and audit_result='N' returning audit_id";
  static const std::string pass_sql =
      "update tbl_node_audit set audit_time=CURRENT_TIMESTAMP,audit_result='P',audit_comment=$1 "
      "where workflow_id=$2 and node_id=$3 and node_executor=$4 and audit_result='N' returning audit_id";
  const bool pass = request.decision == 'P';
  const decision_texts& texts = texts_of(request);
  statement.reset();
  statement.bind(request.comment);
  statement.bind(static_cast<long long>(request.workflow_id));
  statement.bind(request.node_id);
  statement.bind(user);
  if (statement.execute(pass ? pass_sql : reject_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, texts.update_log, texts.update_reply, statement);
  if (statement.getResNrow() < 1) return no_target_node(request);
  return std::nullopt;
}

std::optional<pl_refusal> reject(PGconn* conn, pgBind& statement, std::int64_t workflow_id,
                                 const pl_workflow_model& model) {
  static const std::string close_sql =
      "delete from tbl_node_audit where workflow_id=$1 and audit_result='N';";
  static const std::string record_sql =
      "update tbl_workflow_record set audit_result='R',completion_time=now() where workflow_id=$1 returning "
      "part_number;";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(close_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED,
                           "594f5e76_44c8_4570_97c0_91ecdae68e7a:Failed to update data in tbl_node_audit:{}",
                           "d2122106_786a_4bf0_8ddd_d4bc6365067b:Failed to update data in tbl_node_audit",
                           statement);
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(record_sql) != PQErrorCode::OK)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "d2c4d5e1_5f5a_4aa0_af87_6e815999f16b:Failed to update data in tbl_workflow_record:{}",
        "47a5f16d_0052_4f7d_8cc4_6012d0324b3a:Failed to update data in tbl_workflow_record", statement);
  if (!work_modify::clearOnWorkflowRejected(conn, workflow_id, model))
    return pl_refusal{px_result_code::DATABASE_FAILED, cleanup_failure_text};
  return std::nullopt;
}

// Whether a node of the workflow is still open; nothing after a failure.
pl_outcome<bool> any_open_node(pgBind& statement, std::int64_t workflow_id) {
  static const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM tbl_node_audit WHERE workflow_id=$1  AND audit_result ='N')";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return failedStatement(px_result_code::DATABASE_FAILED,
                           "250bc1ab_54cf_410c_b61f_d78f992f1f78:Failed to query data from tbl_node_audit:{}",
                           "0654e851_fbee_4093_bfc9_2712cdf67cc0:Failed to query data from tbl_node_audit",
                           statement);
  return statement.get<bool>(0, 0);
}

struct stored_template {
  pl_template_walk walk;
  std::string creator;
};

pl_outcome<stored_template> read_template(pgBind& statement, std::int64_t workflow_id) {
  static const std::string sql =
      "select workflow_template::text, part_number, creator from tbl_workflow_record where workflow_id=$1;";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "adaf0c47_b3d3_45d3_9fbf_5e82e4b29f7a:Failed to query data from tbl_workflow_record:{}",
        "5300be4c_d2a2_4095_af72_87008c16f577:Failed to query data from tbl_workflow_record", statement);
  auto walked = walkTemplate(statement.get<std::string>(0, 0));
  if (auto* fault = std::get_if<pl_template_fault>(&walked)) {
    SPDLOG_CRITICAL("{}{}", template_failure_text, fault->reason);
    return pl_refusal{px_result_code::FAILED, template_failure_text + fault->reason};
  }
  return stored_template{std::move(std::get<pl_template_walk>(walked)), statement.get<std::string>(0, 2)};
}

std::optional<pl_refusal> open_step(PGconn* conn, std::int64_t workflow_id,
                                    const std::vector<pl_template_node>& nodes) {
  std::vector<std::int32_t> ids;
  std::vector<std::string> names, descriptions, executors;
  for (const pl_template_node& node : nodes) {
    ids.push_back(node.node_id);
    names.push_back(node.node_name);
    descriptions.push_back(node.node_description);
    executors.push_back(node.node_executor);
  }
  if (!work_new::insert_new_record_into_tbl_node_audit(conn, workflow_id, ids, names, descriptions,
                                                       executors))
    return pl_refusal{px_result_code::DATABASE_FAILED, next_step_failure_text};
  return std::nullopt;
}

std::optional<pl_refusal> complete(PGconn* conn, pgBind& statement, std::int64_t workflow_id,
                                   const stored_template& stored, const pl_workflow_model& model) {
  static const std::string record_sql =
      "update tbl_workflow_record set completion_time=now(),audit_result='P' where workflow_id=$1 returning "
      "part_number";
  static const std::string notify_sql =
      "INSERT INTO tbl_notification (workflow_id, user_id) SELECT $1::BIGINT, u_id FROM UNNEST($2::text[]) "
      "AS u_id;";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(record_sql) != PQErrorCode::OK)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "8b2f3a86_eb86_4cd7_b6ba_88cc2192d6dc:Failed to update data int tbl_workflow_record:{}",
        "8b13b760_5d01_4efb_8778_776ea991c8df:Failed to update data from tbl_workflow_record", statement);
  std::string refused_part;
  if (work_modify::completeWorkflowParts(conn, workflow_id, stored.creator, model, &refused_part) ==
      work_modify::pl_completion::failed) {
    // A refusal names the part and the rule; a failed statement only logs.
    std::string text = transition_failure_text;
    if (!refused_part.empty()) text += ": " + refused_part;
    SPDLOG_CRITICAL("{}", text);
    return pl_refusal{px_result_code::DATABASE_FAILED, text};
  }
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  statement.bindArray(stored.walk.executors());
  if (statement.execute(notify_sql) != PQErrorCode::OK)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "72bdf656_1ee1_4870_b851_f69ef834c204:Failed to insert data into tbl_notification:{}",
        "c6d2c39b_1093_40ca_a49a_4218dfa954ec:Failed to insert data into tbl_notification", statement);
  return std::nullopt;
}

std::optional<pl_refusal> pass(PGconn* conn, pgBind& statement, const pl_audit_request& request,
                               const pl_workflow_model& model) {
  auto open = any_open_node(statement, request.workflow_id);
  if (auto* refused = refusalOf(open)) return *refused;
  if (std::get<bool>(open)) return std::nullopt;  // the step waits for its other nodes
  auto stored = read_template(statement, request.workflow_id);
  if (auto* refused = refusalOf(stored)) return *refused;
  const stored_template& read = std::get<stored_template>(stored);
  const auto next = read.walk.nodesOfStep(pl_workflow_numbering::stepOf(request.node_id) + 1);
  if (!next.empty()) return open_step(conn, request.workflow_id, next);
  return complete(conn, statement, request.workflow_id, read, model);
}

}  // namespace

pl_outcome<std::int64_t> auditWorkflow(PGconn* conn, const pl_audit_request& request, const std::string& user,
                                       const pl_workflow_model& model) {
  if (request.decision != 'P' && request.decision != 'R')
    return pl_refusal{px_result_code::FAILED, decision_refusal_text};
  px_transaction transaction(conn);
  if (auto refused = beginWork(transaction, begin_failure_text)) return *refused;
  pgBind statement(conn);
  auto locked = lock_pending_record(statement, request);
  if (refusalOf(locked)) return locked;
  if (auto refused = decide_node(statement, request, user)) return *refused;
  const auto refused = request.decision == 'P' ? pass(conn, statement, request, model)
                                               : reject(conn, statement, request.workflow_id, model);
  if (refused) return *refused;
  if (auto refused = commitWork(transaction, commit_failure_text)) return *refused;
  return locked;
}
