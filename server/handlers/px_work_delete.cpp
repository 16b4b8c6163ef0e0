/*
 * Serves six delete operations, one version or a whole part for each of three kinds, through two
 * templates that take the kind and the request type as parameters. Each entry point packs its
 * arguments into a px_worker and calls a template, which opens a transaction, takes the part's
 * lock, checks that the version exists, runs its own refusal test, deletes and commits. Reply
 * texts and the kind-specific query come from constant tables chosen by kind. A step that fails
 * returns before the commit, so later steps can rely on the earlier ones.
 */
#include "server/handlers/px_work_delete.h"

#include <string>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_change_frame.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_latest_version.h"
#include "server/handlers/px_part_lock.h"
#include "server/handlers/px_workflow_model.h"
#include "server/protocol/px_change_messages.h"
#include "server/runtime/px_request_frame.h"

namespace work_delete {
namespace {

// Per kind. No deletion writes a log line.
struct one_version_sites {
  // The specializations fill these by position and all four share one type, so a reordering still
  // compiles but swaps the replies. Every step that goes wrong, apart from the version check,
  // answers with failed.
  px_site no_right, not_found, failed, success;
};

// Declared without a value, so a new kind needs its own specialization before delete_one_version
// can be built for it.
template <class Kind>
extern const one_version_sites k_one;
// The failed entry names no result code and so keeps the default of px_site, unlike its three
// neighbours.
template <>
constexpr one_version_sites k_one<px_mat_kind>{
    {{},
     "b719407f_408a_44ea_842b_b4eea134bd0f:Permission denied for this operation",
     px_result_code::NO_RIGHT},
    {{},
     "0f0fa1d8_ceca_4b12_aee2_0bd25d7ee4a2:Specified material number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "b26536ea_be33_4870_8fce_525fc0adcf97:Failed to delete the specified version of the part number"},
    {{},
     "d6ee8ea9_2356_418f_9cea_b779d69453f7:Succeeded to delete the specified version of the part number",
     px_result_code::SUCCESS}};
template <>
constexpr one_version_sites k_one<px_doc_kind>{
    {{},
     "63d12204_223e_43c2_aefd_c7b21d335f74:Insufficient permissions to perform the intended operation",
     px_result_code::NO_RIGHT},
    {{},
     "a977d89f_35d9_447c_8c21_b0ef395df374:Specified document number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "db4b004f_9ff2_40cf_a4fb_1f3c10493c6e:Failed to delete the specified version of the part number"},
    {{},
     "26c792e0_fe4e_4200_890f_ad106bb5053c:Succeeded to delete the specified version of the part number",
     px_result_code::SUCCESS}};
template <>
constexpr one_version_sites k_one<px_sup_kind>{
    {{},
     "78151b74_4577_4c04_91db_439c1b051600:Insufficient permissions to perform the intended operation",
     px_result_code::NO_RIGHT},
    {{},
     "f98f779b_9d19_46c5_936e_89ea4259cbd0:Specified supplier number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "1ddd3ef9_8fee_46ed_b092_29d519c4d045:Failed to delete the specified version of the part number"},
    {{},
     "2be37e5e_252c_45d9_8842_b64094ea01b5:Succeeded to delete the specified version of the part number",
     px_result_code::SUCCESS}};

// Per kind, with the kind's test for released or prototype versions ($1
// int8 part number; one bool cell).
struct all_versions_sites {
  // Also filled by position. test_failed answers when the status query itself breaks, released
  // when it works and finds a blocking version.
  px_site no_right, not_found, test_failed, released, failed, success;
  std::string_view released_or_prototype_sql;
};

template <class Kind>
extern const all_versions_sites k_all;
template <>
constexpr all_versions_sites k_all<px_mat_kind>{
    {{},
     "abbe60fe_b86f_4928_9c73_dfa1843e2a55:Insufficient permissions to perform the intended operation",
     px_result_code::NO_RIGHT},
    {{},
     "d02748c7_15cb_40fa_938b_f963653dd897:Specified material number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "5cb71fcc_6bd6_429c_a433_c2b739ffaa23:Unknown error"},
    {{},
     "f8012307_1c15_443a_be35_566e2b7665ae:There are versions in a Released or Prototype status within the "
     "versions of the target code, deletion is not allowed",
     px_result_code::NO_RIGHT},
    {{}, "89a8e9f2_48c8_4ff3_a9c4_e4585467543a:Failed to delete material part number"},
    {{}, "success to delete mat all version", px_result_code::SUCCESS},
    "SELECT EXISTS(SELECT 1 FROM tbl_material WHERE part_number = $1 AND release_status IN ('R', 'P'));"};
// The column alias has no effect here, since the caller reads the cell by position (0, 0).
template <>
constexpr all_versions_sites k_all<px_doc_kind>{
    {{},
     "ea1c801d_c8bf_4c37_a4ae_bdae0bd5d6f4:Insufficient permissions to perform the intended operation",
     px_result_code::NO_RIGHT},
    {{},
     "bf1f5c27_20f8_4f04_a63d_1ecaff8b04f1:Specified document number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "136155f5_ae1b_4396_bee8_984b76a16222:Unknown error"},
    {{},
     "b402bab3_5789_43a2_8b80_b8748be230bb:There are versions in a Released or Prototype status within the "
     "versions of the target code, deletion is not allowed",
     px_result_code::NO_RIGHT},
    {{}, "617c849e_55ad_4095_a156_62f12563369b:Failed to delete document part number"},
    {{}, "success to delete doc all version", px_result_code::SUCCESS},
    "SELECT EXISTS (SELECT 1 FROM tbl_document WHERE part_number = $1 AND release_status IN ('R', 'P')) AS "
    "has_released_or_prototype_version"};
template <>
constexpr all_versions_sites k_all<px_sup_kind>{
    {{},
     "f0d2060a_79eb_45d6_ba4f_96759c1b3f5d:Insufficient permissions to perform the intended operation",
     px_result_code::NO_RIGHT},
    {{},
     "bc7fc5df_7709_4d3c_9acb_2a300485b6eb:Specified supplier number is not exist",
     px_result_code::NOT_FOUND},
    {{}, "d57adfa6_755f_411a_b33d_34ba03f4d0c0:Unknown error"},
    {{},
     "b19db2e5_0380_4fd2_b5e5_e428ecf5607c:There are versions in a Released or Prototype status within the "
     "versions of the target code, deletion is not allowed",
     px_result_code::NO_RIGHT},
    {{}, "d76ebef1_0634_4e8f_b868_de31558814e3:Failed to delete supplier part number"},
    {{}, "success to delete sup all version", px_result_code::SUCCESS},
    "SELECT EXISTS (SELECT 1 FROM tbl_supplier WHERE part_number = $1 AND release_status IN ('R', 'P')) AS "
    "has_released_or_prototype_version"};

// delete_all_versions asks for this version to decide whether the part exists.
constexpr std::int32_t k_first_version = 65001;  // "A.1"

// Whether the version is the under-review row of a pending workflow's part:
// the workflow lists the version it started from, so nothing else stops the
// delete, and the workflow could then never complete. An under-review row
// that no pending workflow holds is deleted like any other version.
template <class Kind>
const std::string& pending_review_sql() {
  // Built on the first call for each kind and kept for the life of the program, so the returned
  // reference stays valid; the language makes this initialization thread-safe.
  static const std::string sql = [] {
    const std::string table(Kind::tables.table);
    const std::string affected(pl_affected<Kind>::table);
    // The join goes by part number alone, because the affected row names the starting version and
    // not the one under review. A 'U' row whose part has records with other audit results but none
    // with 'N' yields false, and the delete goes on.
    return "SELECT EXISTS (SELECT 1 FROM " + table + " p JOIN " + affected +
           " a ON a.part_number = p.part_number JOIN tbl_workflow_record r ON r.workflow_id = a.workflow_id "
           "WHERE p.part_number = $1 AND p.version = $2 AND p.release_status = 'U' AND r.audit_result = 'N')";
  }();
  return sql;
}

template <class Kind, class Request>
void delete_one_version(const px_worker& worker) {
  // The no_right site travels in the options because the lambda below makes no rights check of its
  // own. Being static, both the options and the site they point to outlive the call.
  static constexpr px_frame_options options = px_deletionOptions(&k_one<Kind>.no_right);
  px_serve<Request>(worker, options, [](px_call<Request>& call) {
    static constexpr const one_version_sites& sites = k_one<Kind>;
    const Request& request = call.request;
    px_transaction transaction(call.conn);
    // The lock is requested only once the transaction has begun, and it comes before every check,
    // so that what the checks find still holds when the delete runs.
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::type, request.part_number))
      return call.fail(sites.failed);
    // Gives a missing version its own not_found reply; without this step it would surface below as
    // a delete of zero rows and answer with failed.
    if (const px_done exists =
            px_requireVersion<Kind>(call.conn, request.part_number, request.version, sites.not_found);
        !exists)
      return call.fail(exists.failure());
    pgBind review(call.conn);
    review.bind(request.part_number);
    review.bind(request.version);
    // The order matters: the cell may be read only after the query succeeded and returned its
    // single row. A true cell, meaning a pending review, is refused with the same reply as a query
    // error.
    if (review.execute(pending_review_sql<Kind>()) != PQErrorCode::OK || review.getResNrow() != 1 ||
        review.get<bool>(0, 0))
      return call.fail(sites.failed);
    pgBind remove(call.conn);
    remove.bind(request.part_number);
    remove.bind(request.version);
    // Part number and version must identify exactly one row; a count of zero or of two or more
    // ends here, before the commit.
    if (remove.execute(px_deleteVersionSql<Kind>()) != PQErrorCode::OK || remove.getAffectedRows() != 1)
      return call.fail(sites.failed);
    // Must follow the delete, or the removed row could itself be picked as the newest. With
    // versions 65001 and 65002, deleting 65002 moves the mark to 65001.
    if (px_done marked = px_markNewestVersionLatest(call.conn, Kind::type, request.part_number); !marked)
      return call.fail(px_after(marked.failure(), px_failed(sites.failed)));
    // The success reply is tied to the commit, so success is not reported for a delete that did
    // not commit. Only not_committed needs an answer here; any other outcome ends the handler
    // without a second reply.
    if (call.statusOnCommit(sites.success.code, sites.success.reply, transaction) ==
        px_commit_reply::not_committed)
      return call.fail(sites.failed);
  });
}

template <class Kind>
const std::string& delete_part_sql() {
  // Without a version condition, one statement removes all of the part's rows in the kind's table.
  static const std::string sql = "delete from " + std::string(Kind::tables.table) + " where part_number=$1";
  return sql;
}

template <class Kind, class Request>
void delete_all_versions(const px_worker& worker) {
  static constexpr px_frame_options options = px_deletionOptions(&k_all<Kind>.no_right);
  px_serve<Request>(worker, options, [](px_call<Request>& call) {
    static constexpr const all_versions_sites& sites = k_all<Kind>;
    const Request& request = call.request;
    // Under the part's lock, which check-out takes too: the test and the
    // delete see every version, also one a check-out just committed.
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::type, request.part_number))
      return call.fail(sites.failed);
    if (const px_done exists =
            px_requireVersion<Kind>(call.conn, request.part_number, k_first_version, sites.not_found);
        !exists)
      return call.fail(exists.failure());
    pgBind test(call.conn);
    test.bind(request.part_number);
    // EXISTS yields one row whether or not it finds a match, so any other row count means the test
    // did not work and must not be read as permission.
    if (test.execute(sites.released_or_prototype_sql) != PQErrorCode::OK || test.getResNrow() != 1)
      return call.fail(sites.test_failed);
    // One blocking version protects the whole part: with 65001 in 'R' and 65002 in another status
    // the cell is true, and neither row is deleted.
    if (test.get<bool>(0, 0)) return call.none(sites.released);
    pgBind remove(call.conn);
    remove.bind(request.part_number);
    // The number of deleted rows is not compared with anything, since it varies with the versions
    // the part has; its existence was established above under the same lock.
    if (remove.execute(delete_part_sql<Kind>()) != PQErrorCode::OK) return call.fail(sites.failed);
    if (call.statusOnCommit(sites.success.code, sites.success.reply, transaction) ==
        px_commit_reply::not_committed)
      return call.fail(sites.failed);
  });
}

// All six handlers share one signature, so a code paired with the wrong handler would still
// compile.
constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_DELETE_MAT_SP_VERSION), &crqw_delete_mat_sp_version},
    {code(px_operation_type::CRQW_DELETE_MAT_ALL_VERSION), &crqw_delete_mat_all_version},
    {code(px_operation_type::CRQW_DELETE_DOC_SP_VERSION), &crqw_delete_doc_sp_version},
    {code(px_operation_type::CRQW_DELETE_DOC_ALL_VERSION), &crqw_delete_doc_all_version},
    {code(px_operation_type::CRQW_DELETE_SUP_SP_VERSION), &crqw_delete_sup_sp_version},
    {code(px_operation_type::CRQW_DELETE_SUP_ALL_VERSION), &crqw_delete_sup_all_version},
};

}  // namespace

// The span refers to the constant table itself, which lives as long as the program.
std::span<const px_handler_entry> handlerRows() { return k_rows; }

// The braces fill px_worker in the order session socket, request socket, pool, config. The two
// sockets are both void*, so the compiler would not notice a swap.
void crqw_delete_mat_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_one_version<px_mat_kind, mx_CRQW_delete_mat_sp_version>({s, r, p, c});
}
void crqw_delete_mat_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_all_versions<px_mat_kind, mx_CRQW_delete_mat_all_version>({s, r, p, c});
}
// The kind selects the table, the lock type and the texts, while the request supplies just the
// part number and version; the two template arguments must therefore name the same kind.
void crqw_delete_doc_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_one_version<px_doc_kind, mx_CRQW_delete_doc_sp_version>({s, r, p, c});
}
void crqw_delete_doc_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_all_versions<px_doc_kind, mx_CRQW_delete_doc_all_version>({s, r, p, c});
}
void crqw_delete_sup_sp_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_one_version<px_sup_kind, mx_CRQW_delete_sup_sp_version>({s, r, p, c});
}
// The whole-part path reads nothing but the part number from its request.
void crqw_delete_sup_all_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  delete_all_versions<px_sup_kind, mx_CRQW_delete_sup_all_version>({s, r, p, c});
}

}  // namespace work_delete
