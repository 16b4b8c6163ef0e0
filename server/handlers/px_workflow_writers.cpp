/*
 * Writes the rows that record a workflow and changes the parts it affects, for three part kinds
 * that differ in table, type and log site. Clean-up and completion share one path: read the
 * workflow's template id, look it up among the fixed templates, and turn the kind and effect found
 * there into template arguments with std::visit. They then read the part numbers that
 * pl_insertAffectedParts stored, lock those parts, and only after that delete or move versions.
 * The functions share no state but the connection. A failure returns at once and leaves earlier
 * writes to the caller's transaction.
 */
#include "server/handlers/px_workflow_writers.h"

#include <spdlog/spdlog.h>

#include "server/core/pgBind.h"
#include "server/handlers/px_lifecycle.h"
#include "server/handlers/px_part_lock.h"

namespace {

// The sites of the writers that differ by kind; every one logs at critical
// level with the database's message. Their replies are the calling step's.
template <class Kind>
struct kind_sites;

template <>
struct kind_sites<px_mat_kind> {
  // affected_failed and affected_short carry the same words, so only the prefix before the colon
  // tells a failed statement from a wrong row count. Keep the prefixes distinct when adding a
  // kind.
  static constexpr px_site affected_failed{
      "b374e60f_05d4_47c3_8dc4_77cba027a2bd:Failed to insert data into tbl_workflow_affected_material:{}",
      {}};
  static constexpr px_site affected_short{
      "3a53cb62_f8ef_48d7_83f3_fac43d61cb16:Failed to insert data into tbl_workflow_affected_material:{}",
      {}};
  // Covers both the read of the affected rows and the taking of the part locks during a clean-up,
  // because locked_affected_parts reports both at one site.
  static constexpr px_site cleanup_query_failed{
      "238cf8b0_6919_409d_b272_0fb3a3deab08:Failed to query data from tbl_workflow_affected_material:{}", {}};
  // Shared by the DELETE and the mark UPDATE of remove_under_review_versions; the database's
  // message tells which of the two failed.
  static constexpr px_site removal_failed{
      "3c5b9da7_e5eb_4959_8f3d_6b8ad9d04e05:Failed to query data from tbl_workflow_affected_material:{}", {}};
};

template <>
struct kind_sites<px_doc_kind> {
  static constexpr px_site affected_failed{
      "d8b60f9b_82d9_4425_a4a2_94050b65c5e1:Failed to insert data into tbl_workflow_affected_document:{}",
      {}};
  static constexpr px_site affected_short{
      "a9324f06_d7cf_4e55_9df5_40e3cc60ada2:Failed to insert data into tbl_workflow_affected_document:{}",
      {}};
  static constexpr px_site cleanup_query_failed{
      "0075d779_fed9_4504_adf4_e571197491de:Failed to query data from tbl_workflow_affected_document:{}", {}};
  static constexpr px_site removal_failed{
      "91fc91b8_388d_4cbc_b401_35d5abad542e:Failed to query data from tbl_workflow_affected_document:{}", {}};
};

template <>
struct kind_sites<px_sup_kind> {
  static constexpr px_site affected_failed{
      "27d1e0bb_bd46_4816_854d_45028c0a309e:Failed to insert data into tbl_workflow_affected_supplier:{}",
      {}};
  static constexpr px_site affected_short{
      "62fe350e_74a1_4414_914f_46090979e666:Failed to insert data into tbl_workflow_affected_supplier:{}",
      {}};
  static constexpr px_site cleanup_query_failed{
      "4d1e1d0a_2bbc_4c29_82cf_408e43da5895:Failed to query data from tbl_workflow_affected_supplier:{}", {}};
  static constexpr px_site removal_failed{
      "c85d12c7_475a_418f_b4ac_91f863526a81:Failed to query data from tbl_workflow_affected_supplier:{}", {}};
};

// The completion's read of the affected parts, per fixed template.
template <class Kind, class Effect>
struct completion_sites;

// The primary template has no definition, and std::visit instantiates complete_parts for each
// pairing of kind and effect. A new kind or effect therefore needs its own specialisations here,
// or the build stops at query_failed.
template <>
struct completion_sites<px_mat_kind, pl_release_effect> {
  static constexpr px_site query_failed{
      "81a06c37_e906_49af_8444_6f3ce609deba:Failed to query data from tbl_workflow_affected_material:{}", {}};
};
template <>
struct completion_sites<px_mat_kind, pl_prototype_effect> {
  static constexpr px_site query_failed{
      "c74809a7_252d_41a0_87b1_9d461ee180a4:Failed to query data from tbl_workflow_affected_material:{}", {}};
};
template <>
struct completion_sites<px_mat_kind, pl_revise_effect> {
  static constexpr px_site query_failed{
      "293f0b88_4989_44d7_8b08_002dcdf6077e:Failed to query data from tbl_workflow_affected_material:{}", {}};
};
template <>
struct completion_sites<px_doc_kind, pl_release_effect> {
  static constexpr px_site query_failed{
      "36fd2f1e_0f78_4c69_b2b7_65a6f16024bc:Failed to query data from tbl_workflow_affected_document:{}", {}};
};
template <>
struct completion_sites<px_doc_kind, pl_prototype_effect> {
  static constexpr px_site query_failed{
      "38ddfc17_cdd0_4885_adfa_d57516ae15b1:Failed to query data from tbl_workflow_affected_document:{}", {}};
};
template <>
struct completion_sites<px_doc_kind, pl_revise_effect> {
  static constexpr px_site query_failed{
      "9cdb7584_c939_490f_a384_7c6ac209fe43:Failed to query data from tbl_workflow_affected_document:{}", {}};
};
template <>
struct completion_sites<px_sup_kind, pl_release_effect> {
  static constexpr px_site query_failed{
      "3e620ced_b673_4ac1_ba1c_d8dde1010b3e:Failed to query data from tbl_workflow_affected_supplier:{}", {}};
};
template <>
struct completion_sites<px_sup_kind, pl_prototype_effect> {
  static constexpr px_site query_failed{
      "d0a14878_3ed5_4165_8cfd_e96f368f0e08:Failed to query data from tbl_workflow_affected_supplier:{}", {}};
};
template <>
struct completion_sites<px_sup_kind, pl_revise_effect> {
  static constexpr px_site query_failed{
      "f47b8129_fea5_4bf7_9871_64c78c6308b3:Failed to query data from tbl_workflow_affected_supplier:{}", {}};
};

constexpr px_site k_nodes_failed{
    "6c261557_cee8_437a_91f7_4ae3872a0aa6:Failed to insert data into tbl_node_audit:{}", {}};
constexpr px_site k_abandon_failed{
    "646a4cc5_7d2d_4f65_9271_6d18c3d58cb9:Failed to insert data into tbl_node_audit:{}", {}};
constexpr px_site k_cleanup_template_failed{
    "2c7e371e_3562_4bed_8bb5_582414435e75:Failed to query data from tbl_workflow_record:{}", {}};
constexpr px_site k_completion_template_failed{
    "4280302a_15d2_4920_aecf_d6bb751ea01c:Failed to query data from tbl_workflow_record:{}", {}};

// Notes of workflows whose parts need no change.
constexpr px_site k_cleanup_plain{"3c3d2a5c_8574_4cba_bed7_69febc0adf21:Unknown operation", {}};
// Logged at error level, yet clear_parts still returns success after it, so the line does not mean
// that the clean-up failed.
constexpr px_site k_cleanup_revise{
    "952fb70b_370e_488b_94c1_569966d9b4a1:No data needs to be cleared in the engineering change scenario",
    {}};
constexpr px_site k_completion_plain{"b8555603_807c_4a97_993f_3b61cd5782d4:Unknown operation", {}};
constexpr px_site k_no_affected_part{"No affected part were found in the workflow with ID={}", {}};

template <class Kind>
const std::string& affected_insert_sql() {
  // DISTINCT ON keeps the first row per part number, and the descending version order makes that
  // the highest one: part 7 with versions 1, 2 and 3 yields only (7, 3). Neither release_status
  // nor is_latest is looked at. RETURNING gives one row per part written, which
  // pl_insertAffectedParts counts. The string is built once per kind, on first use.
  static const std::string sql = "INSERT INTO " + std::string(pl_affected<Kind>::table) +
                                 " (workflow_id, workflow_part_number, part_number, version) "
                                 "SELECT $1::BIGINT, $2::BIGINT, m.part_number, m.version FROM ("
                                 "SELECT DISTINCT ON (part_number) part_number, version FROM " +
                                 std::string(Kind::tables.table) +
                                 " WHERE part_number = ANY($3::BIGINT[]) "
                                 "ORDER BY part_number, version DESC) m RETURNING part_number, version;";
  return sql;
}

template <class Kind>
const std::string& affected_select_sql() {
  static const std::string sql =
      "select part_number from " + std::string(pl_affected<Kind>::table) + " where workflow_id=$1";
  return sql;
}

// The rejection's clean-up: the under-review rows go, then every part that
// lost one and has no latest row left gets the mark on its highest version.
// A part whose latest row is another version keeps it: a new version (of a
// lower number, say) or that version's check-out took the mark while the
// part was under review, and moving the mark away would hide it. So the mark
// is only ever set where none is, and the unique latest index, checked row
// by row, cannot refuse the clean-up.
template <class Kind>
const std::string& remove_under_review_sql() {
  // RETURNING gives one number per deleted row, so a part that lost two versions appears twice.
  // That is harmless, since the next statement tests membership with ANY.
  static const std::string sql = "DELETE FROM " + std::string(Kind::tables.table) +
                                 " WHERE part_number = ANY($1::BIGINT[]) AND release_status = 'U' RETURNING "
                                 "part_number";
  return sql;
}

template <class Kind>
const std::string& mark_highest_sql() {
  // Has to run as a statement of its own after the DELETE: inside one statement both would see the
  // same snapshot, and max(version) would still count the deleted rows. Example: part 5 has
  // versions 1, 2 and 3, and 3 was under review and latest. Once 3 is gone the maximum is 2, no
  // latest row is left, and version 2 gets the mark. A part whose only version was deleted has no
  // row to match and is skipped.
  static const std::string sql = [] {
    const std::string table(Kind::tables.table);
    return "UPDATE " + table +
           " t SET is_latest = TRUE WHERE t.part_number = ANY($1::BIGINT[]) AND t.version = "
           "(SELECT max(h.version) FROM " +
           table +
           " h WHERE h.part_number = t.part_number) "
           "AND NOT EXISTS (SELECT 1 FROM " +
           table + " l WHERE l.part_number = t.part_number AND l.is_latest)";
  }();
  return sql;
}

// The template id of a workflow record.
px_result<std::int32_t> template_id_of(PGconn* conn, std::int64_t workflow_id, const px_site& failed) {
  static const std::string sql = "select workflow_template_id from tbl_workflow_record where workflow_id=$1";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  // The row count is tested only after a successful execute, and it guards the read of row 0
  // below.
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return px_failed(failed, statement.getErrMsg());
  return statement.get<std::int32_t>(0, 0);
}

// The affected part numbers of one workflow.
template <class Kind>
px_result<std::vector<std::int64_t>> affected_parts_of(PGconn* conn, std::int64_t workflow_id,
                                                       const px_site& failed) {
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  // A failed read and an empty result are kept apart: the first returns a failure, the second logs
  // a warning with the workflow id and returns an empty list.
  if (statement.execute(affected_select_sql<Kind>()) != PQErrorCode::OK)
    return px_failed(failed, statement.getErrMsg());
  std::vector<std::int64_t> parts;
  parts.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row) parts.push_back(statement.get<std::int64_t>(row, 0));
  if (parts.empty()) logSite(k_no_affected_part, spdlog::level::warn, std::to_string(workflow_id));
  return parts;
}

template <class Kind>
px_done remove_under_review_versions(PGconn* conn, const std::vector<std::int64_t>& part_numbers) {
  constexpr const px_site& failed = kind_sites<Kind>::removal_failed;
  pgBind statement(conn);
  statement.bindArray(part_numbers);
  if (statement.execute(remove_under_review_sql<Kind>()) != PQErrorCode::OK)
    return px_failed(failed, statement.getErrMsg());
  // Only parts that really lost a row go on to the mark step. With parts 4 and 5 listed and only 5
  // under review, part 4 is not touched at all. The numbers are copied out before the statement is
  // reused for the second SQL.
  std::vector<std::int64_t> removed;
  removed.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row)
    removed.push_back(statement.get<std::int64_t>(row, 0));
  // Also the way out for an empty input list, since ANY over an empty array matches no row.
  if (removed.empty()) return {};
  // The second SQL numbers its parameters from $1 again, so the first binding must be gone before
  // the new array is bound.
  statement.reset();
  statement.bindArray(removed);
  if (statement.execute(mark_highest_sql<Kind>()) != PQErrorCode::OK)
    return px_failed(failed, statement.getErrMsg());
  return {};
}

// The affected parts of one kind, locked; read and lock failures at `failed`.
template <class Kind>
px_result<std::vector<std::int64_t>> locked_affected_parts(PGconn* conn, std::int64_t workflow_id,
                                                           const px_site& failed) {
  // The list has to be read before locking because it says what to lock. Release states are not
  // read here: the DELETE or the move looks at them later, when the locks are held. An empty list
  // returns without taking a lock.
  px_result<std::vector<std::int64_t>> parts = affected_parts_of<Kind>(conn, workflow_id, failed);
  if (!parts || parts->empty()) return parts;
  if (px_done locked = pl_lockParts<Kind>(conn, *parts, failed); !locked) return locked.failure();
  return parts;
}

template <class Kind, class Effect>
px_done clear_parts(PGconn* conn, std::int64_t workflow_id) {
  // The effect's type decides at compile time. An effect that does not review has no under-review
  // rows to remove, so its branch reads nothing, locks nothing and succeeds.
  if constexpr (!Effect::reviews) {
    logSite(k_cleanup_revise, spdlog::level::err);
    return {};
  } else {
    const auto parts = locked_affected_parts<Kind>(conn, workflow_id, kind_sites<Kind>::cleanup_query_failed);
    if (!parts) return parts.failure();
    return remove_under_review_versions<Kind>(conn, *parts);
  }
}

template <class Kind, class Effect>
px_done complete_parts(PGconn* conn, std::int64_t workflow_id, const std::string& creator) {
  // Unlike clear_parts, this has no branch on Effect::reviews: each effect supplies a
  // completion_move type, and the site names the kind and effect whose read or lock failed.
  const auto parts =
      locked_affected_parts<Kind>(conn, workflow_id, completion_sites<Kind, Effect>::query_failed);
  if (!parts) return parts.failure();
  return px_moveParts<typename Effect::completion_move, Kind>(conn, *parts, creator);
}

}  // namespace

template <class Kind>
px_done pl_insertAffectedParts(PGconn* conn, std::int64_t business_number, std::int64_t workflow_id,
                               const std::vector<std::int64_t>& part_numbers) {
  pgBind statement(conn);
  // Binding order sets the parameter number and differs from the argument order: workflow_id is $1
  // and business_number is $2, stored as workflow_part_number. Both are 64-bit integers, so
  // neither the compiler nor the casts in the SQL would notice a swap.
  statement.bind(static_cast<long long>(workflow_id));
  statement.bind(static_cast<long long>(business_number));
  statement.bindArray(part_numbers);
  if (statement.execute(affected_insert_sql<Kind>()) != PQErrorCode::OK)
    return px_failed(kind_sites<Kind>::affected_failed, statement.getErrMsg());
  // Unknown and repeated part numbers both shorten the result: the list 7, 7, 9 writes two rows
  // against a size of three and fails. The rows already written stay in the open transaction, so
  // the caller has to roll back. An empty list gives 0 against 0 and succeeds.
  if (statement.getResNrow() != static_cast<int>(part_numbers.size()))
    return px_failed(kind_sites<Kind>::affected_short, statement.getErrMsg());
  return {};
}

template <class Kind>
px_done pl_lockParts(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const px_site& failed) {
  // All parts go to px_lockParts in one call, each tagged with its kind, because the common lock
  // order is kept there. Locking them one by one from this loop would follow the order of the list
  // instead, and two workflows listing the same parts differently could deadlock.
  std::vector<px_part_ref> refs;
  refs.reserve(part_numbers.size());
  for (const std::int64_t part_number : part_numbers) refs.push_back({Kind::type, part_number});
  std::string error;
  if (!px_lockParts(conn, refs, &error)) return px_failed(failed, std::move(error));
  return {};
}

// The template bodies live in this source file, so other sources can link only to the kinds
// instantiated here. A new kind needs another line below.
#define QV_KIND_WRITERS(Kind)                                                        \
  template px_done pl_insertAffectedParts<Kind>(PGconn*, std::int64_t, std::int64_t, \
                                                const std::vector<std::int64_t>&);   \
  template px_done pl_lockParts<Kind>(PGconn*, const std::vector<std::int64_t>&, const px_site&);
QV_KIND_WRITERS(px_mat_kind)
QV_KIND_WRITERS(px_doc_kind)
QV_KIND_WRITERS(px_sup_kind)
#undef QV_KIND_WRITERS

px_done pl_insertPendingNodes(PGconn* conn, std::int64_t workflow_id,
                              const std::vector<pl_template_node>& nodes) {
  // UNNEST walks the four arrays in parallel, so entry i of each array forms row i. A shorter
  // array would be padded with NULL rather than refused. CURRENT_TIMESTAMP is fixed for the
  // transaction, which gives all nodes the same creation time.
  static const std::string sql =
      "INSERT INTO tbl_node_audit (workflow_id, node_id, node_name, node_description, node_executor, "
      "creation_time, audit_result) "
      "SELECT $1::BIGINT, t.node_id, t.node_name, t.node_description, t.node_executor, CURRENT_TIMESTAMP, "
      "'N' "
      "FROM UNNEST($2::INT[], $3::TEXT[], $4::TEXT[], $5::TEXT[]) "
      "AS t(node_id, node_name, node_description,node_executor);";
  std::vector<std::int32_t> ids;
  std::vector<std::string> names, descriptions, executors;
  // Each pass adds one entry to all four vectors, which keeps them equally long as UNNEST needs.
  // With no nodes the statement inserts nothing and still succeeds.
  for (const pl_template_node& node : nodes) {
    ids.push_back(node.node_id);
    names.push_back(node.node_name);
    descriptions.push_back(node.node_description);
    executors.push_back(node.node_executor);
  }
  pgBind statement(conn);
  statement.bind(static_cast<long long>(workflow_id));
  statement.bindArray(ids);
  statement.bindArray(names);
  statement.bindArray(descriptions);
  statement.bindArray(executors);
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(k_nodes_failed, statement.getErrMsg());
  return {};
}

px_done pl_insertAbandonRow(PGconn* conn, std::int64_t workflow_id, const std::string& executor,
                            const std::string& comment) {
  // Fills audit_time, where the pending rows fill creation_time, because this row is written
  // already decided. The pending rows of the workflow are left as they are.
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
  if (statement.execute(sql) != PQErrorCode::OK) return px_failed(k_abandon_failed, statement.getErrMsg());
  return {};
}

px_done pl_clearRejectedWorkflow(PGconn* conn, std::int64_t workflow_id) {
  const px_result<std::int32_t> template_id = template_id_of(conn, workflow_id, k_cleanup_template_failed);
  if (!template_id) return template_id.failure();
  const pl_fixed_template* row = findFixedTemplate(*template_id);
  // A template id outside the fixed table means a workflow without part effects, so this is a
  // success with a warning and not a failure.
  if (row == nullptr) {
    logSite(k_cleanup_plain, spdlog::level::warn);
    return {};
  }
  // The two visited values serve only for their types: decltype picks the clear_parts instance,
  // whose table names and sites are then fixed at compile time.
  return std::visit(
      [&](auto kind, auto effect) {
        return clear_parts<decltype(kind), decltype(effect)>(conn, workflow_id);
      },
      row->kind, row->effect);
}

px_done pl_completeWorkflowParts(PGconn* conn, std::int64_t workflow_id, const std::string& creator) {
  const px_result<std::int32_t> template_id = template_id_of(conn, workflow_id, k_completion_template_failed);
  if (!template_id) return template_id.failure();
  const pl_fixed_template* row = findFixedTemplate(*template_id);
  // The same rule as in the clean-up, logged at a site of its own so that the two steps can be
  // told apart.
  if (row == nullptr) {
    logSite(k_completion_plain, spdlog::level::warn);
    return {};
  }
  // A refusal by the move is returned unchanged, so its reply text reaches the caller.
  return std::visit(
      [&](auto kind, auto effect) {
        return complete_parts<decltype(kind), decltype(effect)>(conn, workflow_id, creator);
      },
      row->kind, row->effect);
}
