#include "server/handlers/px_workflow_submit.h"

#include <spdlog/spdlog.h>

#include <array>

#include "server/core/pgBind.h"
#include "server/core/px_part_number.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_workflow_writers.h"

namespace {

constexpr pl_submission_texts creation_texts = {
    "141b23b8_c252_4637_8ae4_7618044c25e4:Failed to insert data into tbl_workflow_record->{}",
    "373f0e72_bf81_4399_bd47_322370085634:Failed to insert data into tbl_workflow_record",
    "277cc9d0_b9e5_43e9_bf3e_82f7cb9e9f36:Failed to insert data into tbl_node_audit->{}",
    "bb5252ce_4638_49db_bd16_5fff2d18c0ba:Failed to insert data into tbl_node_audit",
    "5f844a87_710a_40af_a340_6d94d2f49e88:Failed to insert data into tbl_node_audit->{}",
    "a3c806e4_baea_4aaa_b48f_ef62faec5eab:Failed to insert data into tbl_node_audit",
    "61a4f169_98aa_45da_a811_712c0090e9cc:Failed to insert data into tbl_workflow_file->{}",
    "1c92fe91_accc_48c2_91d7_ba890c5f877f:Failed to insert data into tbl_workflow_file",
    {"c32d9be7_1a04_467a_bd77_bc68cf96bc51:Failed to insert data into tbl_workflow_affected_material",
     "70e16109_e43b_4602_9ea5_2ddea36d112e:Failed to insert data into tbl_workflow_affected_document",
     "d7e2c9f5_9dcc_4093_bf94_d1080999e6e5:Failed to insert data into tbl_workflow_affected_supplier"},
    {"dc02471c_4088_4ea3_8e4e_d5fe64a8475b:Failed to under_review_mat",
     "990416bd_fb35_459a_a9fb_2103d3605451:Failed to under_review_doc",
     "b2c7fd48_072c_47f1_a0e8_dd83dc5dcdf9:Failed to under_review_sup"},
    {"c376085e_bbfa_428b_b5ab_9ce1dc7a000a:Failed to under_review_mat",
     "f3c2b6dc_4e55_4274_9daa_e1a8da7a166b:Failed to under_review_doc",
     "02402203_6cec_4a76_9f35_12068890f05a:Failed to under_review_sup"},
    "2f21fefc_c3fe_46ba_a4d1_a3754cf21471:Failed to get workflow information",
    "a5c6fdde_008f_42de_bcbd_2edef10f8cec:Failed to get workflow information",
};

constexpr pl_submission_texts resubmission_texts = {
    "98e20ed7_def0_4a5e_9e00_082d748e65bd:Failed to insert data into tbl_workflow_record->{}",
    "d2259d29_138e_4686_acb7_62a3469bffc9:Failed to insert data into tbl_workflow_record",
    "1a9881fd_370c_4619_9741_6c8ea906d8a4:Failed to insert data into tbl_node_audit->{}",
    "0b9c0206_06e2_4817_8bf2_5ba85ba1db73:Failed to insert data into tbl_node_audit",
    "2d5e2f04_db93_4679_bf8a_5cc75bd2946b:Failed to insert data into tbl_node_audit->{}",
    "7eb2655b_2755_4939_84c6_e88eae43d712:Failed to insert data into tbl_node_audit",
    "5c47b225_0e24_4b63_86ee_4c16d2b1d64e:Failed to insert data into tbl_workflow_file->{}",
    "78b57ee4_d093_4819_a89f_7d1f2d7a6bc3:Failed to insert data into tbl_workflow_file",
    {"fa1cc011_975d_40bb_ab4f_4bddd3ae30be:Failed to insert data into tbl_workflow_affected_material",
     "64be5430_e677_4954_8461_bcda8841f749:Failed to insert data into tbl_workflow_affected_document",
     "eb9c7b90_2fbf_4918_a663_c3629258302b:Failed to insert data into tbl_workflow_affected_supplier"},
    {"4d3f4574_42bd_45bb_8b3d_cefaaceabf51:Failed to under_review_mat",
     "9a88d839_680d_422b_a948_2982d7e807d3:Failed to under_review_doc",
     "1e519894_70e3_40c5_b3e1_55663f628c8c:Failed to under_review_sup"},
    {"ee3af539_0933_4577_ab6e_fe36b8c4eb44:Failed to under_review_mat",
     "5bc6541e_400d_40b0_9703_df484bc44b93:Failed to under_review_doc",
     "35343e1f_95b0_4181_bed9_17c1b6d037bc:Failed to under_review_sup"},
    "207b6c17_a316_4cb6_8d8a_00ba55a074ac:Failed to get workflow information",
    "ae25e765_b942_4fc7_bdc3_1fa9c34a550f:Failed to get workflow information",
};

constexpr const char* template_refusal_text =
    "b40a3e2c_f3bc_456c_88f5_0a153c100f1e:The workflow template cannot be used: ";
constexpr const char* range_fault_text =
    "7874a1e5_8d22_42c3_a70c_1fbf9e791846:The member part_numbers[{}] holds {}, outside the part numbers 0 "
    "to {}; nothing was stored";
constexpr const char* lock_failure_log =
    "b743e4ce_96f1_488b_a79e_ab73ad1b9531:Failed to lock the parts of the workflow->{}";
constexpr const char* lock_failure_reply =
    "6f6fc07c_04d1_451b_860a_3d3194703317:Failed to lock the parts of the workflow";
constexpr const char* executor_query_log =
    "10f2bc36_1343_4b81_adfd_84474c779dc0:Failed to query data from tbl_employee->{}";
constexpr const char* executor_query_reply =
    "81d2f28e_3cf6_4060_9448_a54d21355d93:Failed to query data from tbl_employee";
constexpr const char* begin_failure_text =
    "5808ae5a_f421_49db_99b1_08dd62c3f816:Failed to begin a transaction";
constexpr const char* commit_failure_text =
    "7cf379e9_b761_4dd7_ba3c_fb05756dba85:Failed to commit the workflow";
constexpr const char* newest_query_log =
    "427abc40_558c_4ff0_a3c6_7c821e8dbcc2:Failed to query data from tbl_workflow_record->{}";
constexpr const char* newest_query_reply =
    "7f6463a7_91e0_478a_bbf4_ddcbbfb11e73:Failed to query data from tbl_workflow_record";
constexpr const char* no_submission_text =
    "186b29fc_976a_483a_b184_93cb906fee27:No workflow has been submitted under this business number";
constexpr const char* not_rejected_text =
    "645f1910_9320_4de8_894a_14f6e9d402a2:Only a rejected workflow can be resubmitted; the newest workflow "
    "of this "
    "business number is ";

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

// Locks the newest record of the business number and checks that the
// creator may resubmit it. The second look at the newest id catches a
// resubmission that committed while this one waited for the lock.
std::optional<pl_refusal> check_resubmission(pgBind& statement, std::int64_t business_number,
                                             const std::string& creator) {
  static const std::string lock_sql =
      "SELECT workflow_id, audit_result, creator FROM tbl_workflow_record WHERE part_number = $1 "
      "ORDER BY workflow_id DESC LIMIT 1 FOR UPDATE";
  static const std::string newest_sql =
      "SELECT max(workflow_id) FROM tbl_workflow_record WHERE part_number = $1";
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(lock_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, newest_query_log, newest_query_reply, statement);
  if (statement.getResNrow() < 1) return pl_refusal{px_result_code::FAILED, no_submission_text};
  const std::int64_t locked_id = statement.get<std::int64_t>(0, 0);
  const char state = statement.get<char>(0, 1);
  if (statement.get<std::string>(0, 2) != creator)
    return pl_refusal{px_result_code::NO_RIGHT, pl_no_right_text};
  if (state != 'R')
    return pl_refusal{px_result_code::FAILED, std::string(not_rejected_text) + state_word(state)};
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(newest_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, newest_query_log, newest_query_reply, statement);
  if (statement.get<std::int64_t>(0, 0) != locked_id)
    return pl_refusal{px_result_code::FAILED, std::string(not_rejected_text) + state_word('N')};
  return std::nullopt;
}

// A fixed template stores its part numbers: each must be a part number.
std::optional<pl_refusal> refuse_out_of_range(const std::vector<std::int64_t>& part_numbers) {
  for (std::size_t i = 0; i < part_numbers.size(); ++i) {
    if (part_numbers[i] >= 0 && part_numbers[i] <= px_part_number::m_max_value) continue;
    return pl_refusal{px_result_code::FAILED, fmt::format(fmt::runtime(range_fault_text), i, part_numbers[i],
                                                          px_part_number::m_max_value)};
  }
  return std::nullopt;
}

std::optional<pl_refusal> lock_parts(PGconn* conn, const pl_fixed_template& row,
                                     const std::vector<std::int64_t>& part_numbers) {
  std::string error;
  if (lockWorkflowParts(conn, row.kind, part_numbers, error)) return std::nullopt;
  SPDLOG_CRITICAL(fmt::runtime(lock_failure_log), error);
  return pl_refusal{px_result_code::DATABASE_FAILED, lock_failure_reply};
}

// Every node that an audit will open must have an executor who can decide
// it: an enabled account. The accounts are share-locked until the commit,
// so none is disabled or removed in between.
std::optional<pl_refusal> refuse_undecidable_nodes(pgBind& statement, const pl_template_walk& walk) {
  static const std::string sql =
      "SELECT user_id, account_status FROM tbl_employee WHERE user_id = ANY($1::TEXT[]) FOR SHARE";
  const std::vector<pl_template_node> opened = walk.openedNodes();
  std::vector<std::string> executors;
  executors.reserve(opened.size());
  for (const pl_template_node& node : opened) executors.push_back(node.node_executor);
  statement.reset();
  statement.bindArray(executors);
  if (statement.execute(sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, executor_query_log, executor_query_reply,
                           statement);
  for (const pl_template_node& node : opened) {
    int row = 0;
    while (row < statement.getResNrow() && statement.get<std::string>(row, 0) != node.node_executor) ++row;
    const char* fault = row == statement.getResNrow()  ? "is no account"
                        : !statement.get<bool>(row, 1) ? "is a disabled account"
                                                       : nullptr;
    if (fault != nullptr)
      return templateRefusal({"the executor \"" + node.node_executor + "\" of node " +
                              pl_workflow_numbering::nodeText(node.node_id) + " " + fault +
                              ", so nobody could decide that node"});
  }
  return std::nullopt;
}

// Inserts the record; its workflow id and business number.
pl_outcome<pl_submitted> insert_record(pgBind& statement, const pl_submission& submission,
                                       const pl_template_walk& walk, const std::string& creator,
                                       const pl_submission_texts& texts) {
  static const std::string first_sql =
      "insert into tbl_workflow_record (part_number,workflow_template_id,workflow_template_name,"
      "workflow_template,workflow_name,creator) "
      "values(nextval('workflow_part_number_seq'),$1,$2,$3,$4,$5) returning workflow_id,part_number";
  static const std::string again_sql =
      "insert into tbl_workflow_record (part_number,workflow_template_id,workflow_template_name,"
      "workflow_template,workflow_name,creator) "
      "VALUES ($1,$2,$3,$4,$5,$6) RETURNING workflow_id,part_number";
  statement.reset();
  if (submission.business_number) statement.bind(static_cast<long long>(*submission.business_number));
  statement.bind(walk.template_id);
  statement.bind(walk.template_name);
  statement.bindJson(submission.workflow_template);
  statement.bind(submission.workflow_name);
  statement.bind(creator);
  const std::string& sql = submission.business_number ? again_sql : first_sql;
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() != 1)
    return failedStatement(px_result_code::DATABASE_FAILED, texts.record_log, texts.record_reply, statement);
  return pl_submitted{statement.get<std::int64_t>(0, 1), statement.get<std::int64_t>(0, 0)};
}

// The submitter's node 1 (passed with the comment) and the pending step-2
// nodes; any other node waits for its step.
std::optional<pl_refusal> insert_first_nodes(pgBind& statement, std::int64_t workflow_id,
                                             const pl_template_walk& walk, const std::string& comment,
                                             const pl_submission_texts& texts) {
  static const std::string submitter_sql =
      "insert into tbl_node_audit (workflow_id,node_id,node_name,node_description,node_executor,"
      "audit_time,audit_result,audit_comment) values($1,$2,$3,$4,$5,CURRENT_TIMESTAMP,'P',$6)";
  static const std::string pending_sql =
      "insert into tbl_node_audit (workflow_id,node_id,node_name,node_description,node_executor) "
      "values($1,$2,$3,$4,$5)";
  for (const pl_template_node& node : walk.nodes) {
    const bool submitter = node.node_id == pl_workflow_numbering::submitter_node;
    if (!submitter && !pl_workflow_numbering::inStep(node.node_id, 2)) continue;
    statement.reset();
    statement.bind(static_cast<long long>(workflow_id));
    statement.bind(node.node_id);
    statement.bind(node.node_name);
    statement.bind(node.node_description);
    statement.bind(node.node_executor);
    if (submitter) statement.bind(comment);
    if (statement.execute(submitter ? submitter_sql : pending_sql) != PQErrorCode::OK) {
      return submitter ? failedStatement(px_result_code::DATABASE_FAILED, texts.submitter_log,
                                         texts.submitter_reply, statement)
                       : failedStatement(px_result_code::DATABASE_FAILED, texts.step2_log, texts.step2_reply,
                                         statement);
    }
  }
  return std::nullopt;
}

std::optional<pl_refusal> insert_files(pgBind& statement, std::int64_t workflow_id,
                                       const std::vector<mx_wfw_as_file_info>& files,
                                       const pl_submission_texts& texts) {
  static const std::string sql =
      "insert into tbl_workflow_file (workflow_id,BLAKE2b,original_name,extend_name) values($1,$2,$3,$4)";
  for (const mx_wfw_as_file_info& file : files) {
    statement.reset();
    statement.bind(static_cast<long long>(workflow_id));
    statement.bindBinary(file.hash.data(), file.hash.size());
    statement.bind(file.original_name);
    statement.bind(file.extend_name);
    if (statement.execute(sql) != PQErrorCode::OK)
      return failedStatement(px_result_code::DATABASE_FAILED, texts.file_log, texts.file_reply, statement);
  }
  return std::nullopt;
}

constexpr const char* review_query_log =
    "510196f0_d188_4183_b1c9_eb27d4289e7c:Failed to query the release states of the parts->{}";
constexpr const char* review_query_reply =
    "d16b7899_0693_4a98_a9c4_ff655612d8fd:Failed to query the release states of the parts";
constexpr const char* revise_under_review_text =
    "4c2a8c1f_ccf5_429c_be08_48954e580e2a:A part under review cannot be revised";

std::string under_review_sql(pl_part_kind kind) {
  return "SELECT EXISTS (SELECT 1 FROM " + std::string(workflowPartKind(kind).tables->table) +
         " WHERE part_number = ANY($1::BIGINT[]) AND release_status = 'U')";
}

// A revise would claim the under-review version of a part in another
// workflow's review, whose rejection could then never remove it.
std::optional<pl_refusal> refuse_revise_under_review(PGconn* conn, pl_part_kind kind,
                                                     const std::vector<std::int64_t>& part_numbers) {
  static const std::array<std::string, 3> sql = {under_review_sql(pl_part_kind::material),
                                                 under_review_sql(pl_part_kind::document),
                                                 under_review_sql(pl_part_kind::supplier)};
  pgBind statement(conn);
  statement.bindArray(part_numbers);
  if (statement.execute(sql[static_cast<int>(kind)]) != PQErrorCode::OK || statement.getResNrow() < 1)
    return failedStatement(px_result_code::DATABASE_FAILED, review_query_log, review_query_reply, statement);
  if (!statement.get<bool>(0, 0)) return std::nullopt;
  SPDLOG_ERROR(revise_under_review_text);
  return pl_refusal{px_result_code::REVIEW_REFUSED, revise_under_review_text};
}

// The affected rows of a fixed template, then its creation transition.
std::optional<pl_refusal> apply_template(PGconn* conn, const pl_submission& submission,
                                         const pl_submitted& stored, const pl_fixed_template& row,
                                         const std::string& creator, const pl_submission_texts& texts) {
  const int kind = static_cast<int>(row.kind);
  if (!work_new::insertAffectedParts(conn, row.kind, stored.business_number, stored.workflow_id,
                                     submission.part_numbers))
    return pl_refusal{px_result_code::DATABASE_FAILED, texts.affected_reply[kind]};
  if (row.effect == pl_workflow_effect::revise)
    return refuse_revise_under_review(conn, row.kind, submission.part_numbers);
  if (row.at_creation != nullptr && !row.at_creation(conn, submission.part_numbers, creator, nullptr)) {
    SPDLOG_CRITICAL(texts.review_log[kind]);
    return pl_refusal{px_result_code::REVIEW_REFUSED, texts.review_reply[kind]};
  }
  return std::nullopt;
}

}  // namespace

const pl_submission_texts& creationTexts() { return creation_texts; }
const pl_submission_texts& resubmissionTexts() { return resubmission_texts; }

pl_refusal templateRefusal(const pl_template_fault& fault) {
  return {px_result_code::FAILED, template_refusal_text + fault.reason};
}

pl_refusal readbackRefusal(const pl_submission_texts& texts, std::int32_t template_id,
                           const pl_workflow_model& model) {
  const pl_fixed_template* row = findFixedTemplate(model, template_id);
  const bool revise = row != nullptr && row->effect == pl_workflow_effect::revise;
  return {px_result_code::FAILED, revise ? texts.readback_revise : texts.readback_other};
}

std::optional<pl_refusal> commitSubmission(px_transaction& transaction, const pl_submitted&) {
  return commitWork(transaction, commit_failure_text);
}

pl_outcome<pl_submitted> submitWorkflow(PGconn* conn, const pl_submission& submission,
                                        const pl_template_walk& walk, const std::string& creator,
                                        const pl_workflow_model& model, const pl_submission_end& end) {
  const pl_submission_texts& texts = submission.business_number ? resubmission_texts : creation_texts;
  const pl_fixed_template* fixed = findFixedTemplate(model, walk.template_id);
  if (auto fault = unendingTemplateFault(walk)) return templateRefusal(*fault);
  if (fixed != nullptr) {
    if (auto refused = refuse_out_of_range(submission.part_numbers)) return *refused;
  }
  px_transaction transaction(conn);
  if (auto refused = beginWork(transaction, begin_failure_text)) return *refused;
  pgBind statement(conn);
  if (submission.business_number) {
    if (auto refused = check_resubmission(statement, *submission.business_number, creator)) return *refused;
  }
  if (fixed != nullptr) {
    if (auto refused = lock_parts(conn, *fixed, submission.part_numbers)) return *refused;
  }
  auto record = insert_record(statement, submission, walk, creator, texts);
  if (refusalOf(record)) return record;
  const pl_submitted stored = std::get<pl_submitted>(record);
  if (auto refused = insert_first_nodes(statement, stored.workflow_id, walk, submission.comment, texts))
    return *refused;
  if (auto refused = refuse_undecidable_nodes(statement, walk)) return *refused;
  if (auto refused = insert_files(statement, stored.workflow_id, submission.files, texts)) return *refused;
  if (fixed != nullptr) {
    if (auto refused = apply_template(conn, submission, stored, *fixed, creator, texts)) return *refused;
  }
  if (auto refused = end(transaction, stored)) return *refused;
  return stored;
}
