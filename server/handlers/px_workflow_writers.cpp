#include "server/handlers/px_workflow_writers.h"

#include <spdlog/spdlog.h>

#include <array>
#include <optional>

#include "server/core/pgBind.h"

namespace {

constexpr const char* affected_failure_log[3] = {
    "b374e60f_05d4_47c3_8dc4_77cba027a2bd:Failed to insert data into tbl_workflow_affected_material:{}",
    "d8b60f9b_82d9_4425_a4a2_94050b65c5e1:Failed to insert data into tbl_workflow_affected_document:{}",
    "27d1e0bb_bd46_4816_854d_45028c0a309e:Failed to insert data into tbl_workflow_affected_supplier:{}",
};
constexpr const char* affected_count_log[3] = {
    "3a53cb62_f8ef_48d7_83f3_fac43d61cb16:Failed to insert data into tbl_workflow_affected_material:{}",
    "a9324f06_d7cf_4e55_9df5_40e3cc60ada2:Failed to insert data into tbl_workflow_affected_document:{}",
    "62fe350e_74a1_4414_914f_46090979e666:Failed to insert data into tbl_workflow_affected_supplier:{}",
};
constexpr const char* cleanup_query_log[3] = {
    "238cf8b0_6919_409d_b272_0fb3a3deab08:Failed to query data from tbl_workflow_affected_material",
    "0075d779_fed9_4504_adf4_e571197491de:Failed to query data from tbl_workflow_affected_document",
    "4d1e1d0a_2bbc_4c29_82cf_408e43da5895:Failed to query data from tbl_workflow_affected_supplier",
};

std::string affected_insert_sql(const pl_workflow_part_kind& kind) {
  return std::string("INSERT INTO ") + kind.affected_table +
         " (workflow_id, workflow_part_number, part_number, version) "
         "SELECT $1::BIGINT, $2::BIGINT, m.part_number, m.version FROM ("
         "SELECT DISTINCT ON (part_number) part_number, version FROM " +
         std::string(kind.tables->table) +
         " WHERE part_number = ANY($3::BIGINT[]) "
         "ORDER BY part_number, version DESC) m RETURNING part_number, version;";
}

std::string affected_select_sql(const pl_workflow_part_kind& kind) {
  return std::string("select part_number from ") + kind.affected_table + " where workflow_id=$1";
}

const std::string& affected_select(pl_part_kind kind) {
  static const std::array<std::string, 3> sql = {
      affected_select_sql(workflowPartKind(pl_part_kind::material)),
      affected_select_sql(workflowPartKind(pl_part_kind::document)),
      affected_select_sql(workflowPartKind(pl_part_kind::supplier))};
  return sql[static_cast<int>(kind)];
}

// The template id of a workflow record; nothing after a critical log.
std::optional<std::int32_t> template_id_of(PGconn* conn, std::int64_t workflow_id, const char* failure_log) {
  static const std::string sql = "select workflow_template_id from tbl_workflow_record where workflow_id=$1";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1) {
    SPDLOG_CRITICAL("{}:{}", failure_log, statement.getErrMsg());
    return std::nullopt;
  }
  return statement.get<std::int32_t>(0, 0);
}

// The affected part numbers of one workflow; nothing after a critical log.
std::optional<std::vector<std::int64_t>> affected_parts_of(PGconn* conn, pl_part_kind kind,
                                                           std::int64_t workflow_id,
                                                           const char* failure_log) {
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(affected_select(kind)) != PQErrorCode::OK) {
    SPDLOG_CRITICAL("{}:{}", failure_log, statement.getErrMsg());
    return std::nullopt;
  }
  std::vector<std::int64_t> parts;
  parts.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) parts.push_back(statement.get<std::int64_t>(row, 0));
  if (parts.empty()) SPDLOG_WARN("No affected part were found in the workflow with ID={}", workflow_id);
  return parts;
}

// The part locks of the workflow's parts; false after a critical log.
bool lock_parts(PGconn* conn, pl_part_kind kind, const std::vector<std::int64_t>& part_numbers,
                const char* failure_log) {
  std::string error;
  if (lockWorkflowParts(conn, kind, part_numbers, error)) return true;
  SPDLOG_CRITICAL("{}:{}", failure_log, error);
  return false;
}

}  // namespace

namespace work_new {

bool insertAffectedParts(PGconn* conn, pl_part_kind kind, std::int64_t business_number,
                         std::int64_t workflow_id, const std::vector<std::int64_t>& part_numbers) {
  static const std::array<std::string, 3> sql = {
      affected_insert_sql(workflowPartKind(pl_part_kind::material)),
      affected_insert_sql(workflowPartKind(pl_part_kind::document)),
      affected_insert_sql(workflowPartKind(pl_part_kind::supplier))};
  const int index = static_cast<int>(kind);
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  statement.bind(static_cast<long long>(business_number));
  statement.bindArray(part_numbers);
  if (statement.execute(sql[index]) != PQErrorCode::OK) {
    SPDLOG_CRITICAL(fmt::runtime(affected_failure_log[index]), statement.getErrMsg());
    return false;
  }
  if (statement.getResNrow() != static_cast<int>(part_numbers.size())) {
    SPDLOG_CRITICAL(fmt::runtime(affected_count_log[index]), statement.getErrMsg());
    return false;
  }
  return true;
}

bool insert_new_record_into_tbl_workflow_affected_material(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers) {
  return insertAffectedParts(conn, pl_part_kind::material, business_number, workflow_id, part_numbers);
}

bool insert_new_record_into_tbl_workflow_affected_document(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers) {
  return insertAffectedParts(conn, pl_part_kind::document, business_number, workflow_id, part_numbers);
}

bool insert_new_record_into_tbl_workflow_affected_supplier(PGconn* conn, std::int64_t business_number,
                                                           std::int64_t workflow_id,
                                                           const std::vector<std::int64_t>& part_numbers) {
  return insertAffectedParts(conn, pl_part_kind::supplier, business_number, workflow_id, part_numbers);
}

bool insert_new_record_into_tbl_node_audit(PGconn* conn, std::int64_t workflow_id,
                                           const std::vector<std::int32_t>& node_ids,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& descriptions,
                                           const std::vector<std::string>& executors) {
  static const std::string sql =
      "INSERT INTO tbl_node_audit (workflow_id, node_id, node_name, node_description, node_executor, "
      "creation_time, audit_result) "
      "SELECT $1::BIGINT, t.node_id, t.node_name, t.node_description, t.node_executor, CURRENT_TIMESTAMP, "
      "'N' "
      "FROM UNNEST($2::INT[], $3::TEXT[], $4::TEXT[], $5::TEXT[]) "
      "AS t(node_id, node_name, node_description,node_executor);";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  statement.bindArray(node_ids);
  statement.bindArray(names);
  statement.bindArray(descriptions);
  statement.bindArray(executors);
  if (statement.execute(sql) != PQErrorCode::OK) {
    SPDLOG_CRITICAL("6c261557_cee8_437a_91f7_4ae3872a0aa6:Failed to insert data into tbl_node_audit:{}",
                    statement.getErrMsg());
    return false;
  }
  return true;
}

bool insert_abandon_record_into_tbl_node_audit(PGconn* conn, std::int64_t workflow_id,
                                               const std::string& executor, const std::string& comment) {
  static const std::string sql =
      "insert into tbl_node_audit"
      "(workflow_id,node_id,node_executor,"
      "node_name,node_description,audit_time,audit_result,audit_comment)"
      "values($1,$2,$3,"
      "'Abandon','Discard the workflow instance',CURRENT_TIMESTAMP,'A',$4)";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  statement.bind(pl_workflow_numbering::abandon_node);
  statement.bind(executor);
  statement.bind(comment);
  if (statement.execute(sql) != PQErrorCode::OK) {
    SPDLOG_CRITICAL("646a4cc5_7d2d_4f65_9271_6d18c3d58cb9:Failed to insert data into tbl_node_audit:{}",
                    statement.getErrMsg());
    return false;
  }
  return true;
}

}  // namespace work_new

namespace work_modify {

bool clearOnWorkflowRejected(PGconn* conn, std::int64_t workflow_id, const pl_workflow_model& model) {
  const auto template_id =
      template_id_of(conn, workflow_id,
                     "2c7e371e_3562_4bed_8bb5_582414435e75:Failed to query data from tbl_workflow_record");
  if (!template_id) return false;
  const pl_fixed_template* row = findFixedTemplate(model, *template_id);
  if (row == nullptr) {
    SPDLOG_WARN("3c3d2a5c_8574_4cba_bed7_69febc0adf21:Unknown operation");
    return true;
  }
  if (row->at_rejection == nullptr) {
    SPDLOG_ERROR(
        "952fb70b_370e_488b_94c1_569966d9b4a1:No data needs to be cleared in the engineering change "
        "scenario");
    return true;
  }
  const int index = static_cast<int>(row->kind);
  const auto parts = affected_parts_of(conn, row->kind, workflow_id, cleanup_query_log[index]);
  if (!parts) return false;
  if (parts->empty()) return true;
  if (!lock_parts(conn, row->kind, *parts, cleanup_query_log[index])) return false;
  return row->at_rejection(conn, *parts, std::string(), nullptr);
}

pl_completion completeWorkflowParts(PGconn* conn, std::int64_t workflow_id, const std::string& creator,
                                    const pl_workflow_model& model, std::string* refusal) {
  const auto template_id =
      template_id_of(conn, workflow_id,
                     "4280302a_15d2_4920_aecf_d6bb751ea01c:Failed to query data from tbl_workflow_record");
  if (!template_id) return pl_completion::failed;
  const pl_fixed_template* row = findFixedTemplate(model, *template_id);
  if (row == nullptr) {
    SPDLOG_WARN("b8555603_807c_4a97_993f_3b61cd5782d4:Unknown operation");
    return pl_completion::plain_approval;
  }
  const auto parts = affected_parts_of(conn, row->kind, workflow_id, row->completion_query_log);
  if (!parts) return pl_completion::failed;
  if (parts->empty()) return pl_completion::applied;
  if (!lock_parts(conn, row->kind, *parts, row->completion_query_log)) return pl_completion::failed;
  return row->at_completion(conn, *parts, creator, refusal) ? pl_completion::applied : pl_completion::failed;
}

}  // namespace work_modify
