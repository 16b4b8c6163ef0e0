/*
 * Assembles a workflow record from five statements run one after another on a single pgBind. The
 * first lists the workflow ids of a business number, newest first. The front id then selects the
 * record, the affected parts and the files, while the whole list selects the audit nodes. Each
 * result is copied out before the next statement reuses the object, and the first failure ends the
 * read with that statement's site.
 */
#include "server/handlers/px_work_query_workflow.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "server/core/pgBind.h"
#include "server/runtime/px_site.h"

namespace work_query {
namespace {

constexpr px_site k_ids_failed{
    "359a37f0_fa61_4f1d_b60a_a34b9e3a9dcc:Failed to query data from tbl_workflow_record->{}",
    {},
    px_result_code::FAILED};
constexpr px_site k_record_failed{
    "f928fd23_84a6_4166_934a_47d6ede352f7:Failed to query data from tbl_workflow_record->{}",
    {},
    px_result_code::FAILED};
constexpr px_site k_nodes_failed{
    "afb9b5c3_f85c_406c_952f_d7e03c331982:Failed to query data from tbl_node_audit->{}",
    {},
    px_result_code::FAILED};
// One site stands for three tables, because the affected materials, documents and suppliers are
// read by a single statement.
constexpr px_site k_affected_failed{
    "c39886d6_0d5c_4fc0_92ac_90678cce373a:Failed to query data from tbl_workflow_affected_xxxx->{}",
    {},
    px_result_code::FAILED};
constexpr px_site k_files_failed{
    "0db5da99_aebe_40f4_8494_bd502ccf6c3e:Failed to query data from tbl_workflow_file->{}",
    {},
    px_result_code::FAILED};

// getWorkflowInfo takes the first id as the newest, so the descending order must stay.
constexpr std::string_view k_ids_sql =
    "SELECT workflow_id FROM tbl_workflow_record WHERE part_number = $1 ORDER BY workflow_id DESC;";
constexpr std::string_view k_record_sql =
    "SELECT part_number, workflow_id, workflow_template::text, workflow_name, creator, "
    "to_char(creation_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM'), "
    "to_char(completion_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM'), audit_result "
    "FROM tbl_workflow_record WHERE workflow_id = $1";
// ANY($1) takes the ids as one array parameter; an empty array matches no row, which gives an
// empty node list and no error.
constexpr std::string_view k_nodes_sql =
    "SELECT workflow_id, to_char(creation_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM'), node_id, node_name, "
    "node_description, node_executor, to_char(audit_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM'), audit_result, "
    "audit_comment FROM tbl_node_audit WHERE workflow_id = ANY($1) ORDER BY workflow_id ASC, node_id ASC";
// The constant letter records which table a row came from and later becomes the px_part_type. $1
// is used three times but bound once. Without an ORDER BY the order of the parts is not
// guaranteed.
constexpr std::string_view k_affected_sql =
    "SELECT 'M'::CHAR(1) AS obj_type, part_number, version FROM tbl_workflow_affected_material "
    "WHERE workflow_id = $1 "
    "UNION ALL SELECT 'D'::CHAR(1) AS obj_type, part_number, version FROM tbl_workflow_affected_document "
    "WHERE workflow_id = $1 "
    "UNION ALL SELECT 'S'::CHAR(1) AS obj_type, part_number, version FROM tbl_workflow_affected_supplier "
    "WHERE workflow_id = $1";
// The size is stored only with the file itself, hence the join on the hash. It is an inner join,
// so an entry without a matching tbl_file row is not listed.
constexpr std::string_view k_files_sql =
    "SELECT wf.original_name, wf.extend_name, wf.BLAKE2b, f.file_size "
    "FROM tbl_workflow_file wf JOIN tbl_file f ON wf.BLAKE2b = f.BLAKE2b WHERE wf.workflow_id = $1;";

// Resets the shared statement first, so the parameter bound here is $1 and not an addition to the
// previous ones. The type picks the binding: a vector of ids goes as an array, a single number is
// widened to long long. The choice must be `if constexpr`, since the cast would not compile for a
// vector. Rows of the previous statement must be copied out before this call.
template <class T>
px_done run(pgBind& statement, std::string_view sql, const T& parameter, const px_site& failed) {
  statement.reset();
  if constexpr (std::is_same_v<T, std::vector<std::int64_t>>) {
    statement.bindArray(parameter);
  } else {
    statement.bind(static_cast<long long>(parameter));
  }
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(failed, statement.getErrMsg());
  return {};
}

}  // namespace

px_result<mx_workflow> getWorkflowInfo(PGconn* conn, std::int64_t business_number) {
  mx_workflow workflow;
  pgBind statement(conn);
  if (px_done read = run(statement, k_ids_sql, business_number, k_ids_failed); !read) return read.failure();
  std::vector<std::int64_t> ids;
  ids.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) ids.push_back(statement.get<std::int64_t>(row, 0));
  // Without workflows the id is 0, and the later statements still run. This relies on no stored
  // workflow having id 0, so that they find nothing and the record keeps its presets.
  const std::int64_t newest = ids.empty() ? 0 : ids.front();

  if (px_done read = run(statement, k_record_sql, newest, k_record_failed); !read) return read.failure();
  if (statement.getResNrow() > 0) {
    workflow.part_number = statement.get<std::int64_t>(0, 0);
    workflow.workflow_id = statement.get<std::int64_t>(0, 1);
    workflow.workflow_template = statement.get<std::string>(0, 2);
    workflow.workflow_name = statement.get<std::string>(0, 3);
    workflow.creator = statement.get<std::string>(0, 4);
    workflow.creation_time = statement.getOr<std::string>(0, 5);
    workflow.completion_time = statement.getOr<std::string>(0, 6);
    workflow.audit_result = static_cast<px_workflow_audit_result>(statement.getOr<char>(0, 7, 'N'));
  }

  // Passes the full list, not `newest`. With ids {9, 4} the record is that of 9, but the nodes of
  // 4 come first and then those of 9; their workflow_id tells them apart.
  if (px_done read = run(statement, k_nodes_sql, ids, k_nodes_failed); !read) return read.failure();
  workflow.nodes.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) {
    mx_workflow_node node;
    node.workflow_id = statement.get<std::int64_t>(row, 0);
    node.creation_time = statement.getOr<std::string>(row, 1);
    node.node_id = statement.get<std::int32_t>(row, 2);
    node.node_name = statement.get<std::string>(row, 3);
    node.node_description = statement.get<std::string>(row, 4);
    node.node_executor = statement.get<std::string>(row, 5);
    node.audit_time = statement.getOr<std::string>(row, 6);
    node.audit_result = static_cast<px_workflow_audit_result>(statement.get<char>(row, 7));
    node.audit_comment = statement.getOr<std::string>(row, 8);
    workflow.nodes.push_back(std::move(node));
  }

  if (px_done read = run(statement, k_affected_sql, newest, k_affected_failed); !read) return read.failure();
  workflow.affected.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) {
    // The kind letter is column 0 in the statement but the last member here, so the columns are
    // read out of order.
    workflow.affected.push_back({statement.get<std::int64_t>(row, 1), statement.get<std::int32_t>(row, 2),
                                 static_cast<px_part_type>(statement.get<char>(row, 0))});
  }

  if (px_done read = run(statement, k_files_sql, newest, k_files_failed); !read) return read.failure();
  workflow.files.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) {
    mx_wfw_as_file_info file;
    file.original_name = statement.get<std::string>(row, 0);
    file.extend_name = statement.get<std::string>(row, 1);
    file.hash = px_BLAKE2bHash(statement.getBytea(row, 2));
    file.file_size = statement.get<std::int32_t>(row, 3);
    workflow.files.push_back(std::move(file));
  }
  return workflow;
}

}  // namespace work_query
