// Check-out (900, 910, 920) and undo check-out (930, 940, 950). Both test
// the part's latest row under the part's lock inside their own transaction
// and answer after the commit.
#include "server/handlers/px_work_checkout.h"

#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/core/pgBind.h"
#include "server/core/px_part_version.h"
#include "server/core/px_role.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_change_frame.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_latest_version.h"
#include "server/handlers/px_part_lock.h"
#include "server/handlers/px_part_sql.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_operation_type.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

namespace work_checkout {
namespace {

// ---------------------------------------------------------------- check-out

// The sites of a check-out of one kind; an empty log text writes no line.
// The copy's log line is followed after its "{}" by "<version>:<the
// database's message>" (checkout_detail).
struct checkout_texts {
  px_site no_row;       // the latest row could not be read
  px_site not_newest;   // another version is the latest
  px_site checked_out;  // the latest version is checked out already
  px_site released;     // the latest version is released
  px_site copy_failed;  // the row copy failed, or its commit
  // The copy of a child table failed; {}: the database's message. Only the
  // kind's own child tables have one.
  px_site log_failed, files_failed, bom_failed, document_links_failed, supplier_links_failed;
  px_site success;
};

template <class Kind>
extern const checkout_texts k_checkout;

template <>
constexpr checkout_texts k_checkout<px_mat_kind>{
    .no_row = {{},
               "aacc8ddf_9fba_4e13_bf23_ae3376859130:Failed to query data from tbl_material",
               px_result_code::FAILED},
    .not_newest =
        {{},
         "524c05ee_7fab_4932_9430_b6c9bf2ebecd:The item version being checked out is not up to date",
         px_result_code::CHECKOUT_NOT_NEWEST},
    .checked_out = {{},
                    "59803d50_375c_420c_9a02_8de461cf417c:The part has been checked out",
                    px_result_code::CHECKED_OUT_ALREADY},
    .released = {{}, "a2f6c512_5a35_4516_b9e6_c6bed12c1b26:The item was released", px_result_code::RELEASED},
    .copy_failed = {"ab24da98_ea79_4988_afd7_c273ea364275:Failed to check out mat which part number=:{}",
                    "e5f7af15_343b_4798_9a77_567a394fcdc7:Failed to check out mat",
                    px_result_code::DATABASE_FAILED},
    .log_failed = {"da79b9f8_15ae_4f23_9b3f_77b770db8555:Failed to insert data into tbl_material_log:{}",
                   "5a4a0c90_978a_44c2_8af0_61a01ec7f4c7:Failed to insert data into tbl_material_log"},
    .files_failed = {"a4f6d0dc_4eaa_4195_8fdd_557ce1a05593:Failed to insert data into tbl_material_file:{}",
                     "d538e875_1c16_45c7_b200_5459c8b665bb:Failed to insert data into tbl_material_file"},
    .bom_failed = {"2c69f86d_0703_45a9_a0cb_8280f0eb070e:Failed to insert data into tbl_bom:{}",
                   "1ec8f2ab_b9ef_4356_959c_0e149658b358:Failed to insert data into tbl_bom"},
    .document_links_failed =
        {"9dead1c8_1db2_4ef2_84d1_13449679d70a:Failed to insert data into tbl_material_document_link:{}",
         "edf713de_631d_4438_8178_72489ddb5e62:Failed to insert data into tbl_material_document_link"},
    .supplier_links_failed =
        {"8e0c841d_5878_4f54_9b8d_f65072054e6a:Failed to insert data into tbl_material_supplier_link:{}",
         "1a2aea53_4737_4913_b157_053fda37be3e:Failed to insert data into tbl_material_supplier_link"},
    .success = {{},
                "1464e96c_af1c_488c_ba78_b28e53c7274a:success to check out mat special version",
                px_result_code::SUCCESS}};
template <>
constexpr checkout_texts k_checkout<px_doc_kind>{
    .no_row = {{},
               "111c0894_0d1e_4ce7_8379_f6104b2d554c:Failed to query data from tbl_document:",
               px_result_code::FAILED},
    .not_newest =
        {{},
         "3e986914_f20b_46be_8282_cb24e6f62411:The item version being checked out is not up to date",
         px_result_code::CHECKOUT_NOT_NEWEST},
    .checked_out = {{},
                    "a535d535_1e42_4aa8_b9ec_fdb8e96ce7a5:The item has been checked out",
                    px_result_code::CHECKED_OUT_ALREADY},
    .released = {{}, "0e88b385_7055_4c06_bbe6_1aeeb1842567:The item was released", px_result_code::RELEASED},
    .copy_failed = {"df1ded3e_94ce_45c1_8c64_ef92f9d94383:Failed to check out doc which part number=:{}",
                    "8f0c4cf5_78f5_4d63_a154_9fba1a3c5e6b:Failed to check out doc",
                    px_result_code::DATABASE_FAILED},
    .log_failed = {"7b162778_816d_4bd1_bd68_cb4e2961861c:Failed to insert data into tbl_document_log:{}",
                   "3ce038ac_8779_4acf_afe1_896cfb4d1c99:Failed to insert data into tbl_document_log"},
    .files_failed = {"a3a7aa07_5203_4e0d_bd29_fbde0dd38b3e:Failed to insert data into tbl_document_file:{}",
                     "c1771d9e_0610_4d4e_928d_4403a6dd8a74:Failed to insert data into tbl_document_file"},
    .bom_failed = {},
    .document_links_failed = {},
    .supplier_links_failed =
        {"d14f3680_45f3_44dd_a9e5_b8ef1670cdf0:Failed to insert data into tbl_document_supplier_link:{}",
         "37b7fdf9_828b_4ce3_8a6d_44f02761e635:Failed to insert data into tbl_document_supplier_link"},
    .success = {{}, "success to check out doc", px_result_code::SUCCESS}};
template <>
constexpr checkout_texts k_checkout<px_sup_kind>{
    .no_row = {{},
               "d197130b_e0a8_4ba4_bf81_cde2bd237303:Failed to query data from tbl_supplier",
               px_result_code::FAILED},
    .not_newest =
        {{},
         "6401db63_cb73_48ed_a2c7_799c8428edb3:The item version being checked out is not up to date",
         px_result_code::CHECKOUT_NOT_NEWEST},
    .checked_out = {{},
                    "0173fb57_1d20_4e01_be00_02fc9dc53336:The part has been checked out",
                    px_result_code::CHECKED_OUT_ALREADY},
    .released = {{}, "416f3797_c17f_495d_abfd_af7e37258c4c:The item was released", px_result_code::RELEASED},
    .copy_failed = {"50ed51ef_7710_45b9_be79_2fd8f3269394:Failed to check out sup which part number=:{}",
                    "549876c5_6e77_44af_9460_82ca75966c02:Failed to check out sup",
                    px_result_code::DATABASE_FAILED},
    .log_failed = {"e49d2277_ac25_47c8_a875_baf37a7dab26:Failed to insert data into tbl_supplier_log:{}",
                   "7438a18c_4e14_428e_b545_53f26cfb40c5:Failed to insert data into tbl_supplier_log"},
    .files_failed = {"a9118775_57c6_452a_acfd_5168a7813120:Failed to insert data into tbl_supplier_file:{}",
                     "cafcefd0_9e3e_4abc_851c_36bebecffed0:Failed to insert data into tbl_supplier_file"},
    .bom_failed = {},
    .document_links_failed = {},
    .supplier_links_failed = {},
    .success = {{},
                "bd44360b_cd08_44eb_ad25_ada22bbc5a86:success to check out sup special version",
                px_result_code::SUCCESS}};

// The transaction or the part's lock could not be taken: refused as a
// failed copy, unlogged.
template <class Kind>
constexpr px_site k_not_copied = px_unlogged(k_checkout<Kind>.copy_failed);

// The version is at .999, or is no version at all.
constexpr px_site k_no_successor{
    {},
    "80b27c49_fd62_4937_80d9_450be32e26e9:The version has no next minor version (the maximum is 999)",
    px_result_code::FAILED};

// The site of each child table's copy.
constexpr std::pair<px_child_role, px_site checkout_texts::*> k_child_sites[] = {
    {px_child_role::log, &checkout_texts::log_failed},
    {px_child_role::files, &checkout_texts::files_failed},
    {px_child_role::bom, &checkout_texts::bom_failed},
    {px_child_role::document_links, &checkout_texts::document_links_failed},
    {px_child_role::supplier_links, &checkout_texts::supplier_links_failed},
};

template <class Kind>
const px_site& child_site(px_child_role role) {
  for (const auto& [child, site] : k_child_sites)
    if (child == role) return k_checkout<Kind>.*site;
  return k_checkout<Kind>.log_failed;
}

// The rest of the copy's log line after the part number.
std::string checkout_detail(std::int64_t part_number, std::int32_t version, const std::string& message) {
  return fmt::format("{} and part version={}:{}", part_number, version, message);
}

// The statements of a check-out for one kind, built once: the row copy, the
// new version's log row, and the copy of every other child table.
struct checkout_statements {
  std::string row;
  std::string log;
  std::vector<std::pair<px_child_role, std::string>> children;
};

template <class Kind>
const checkout_statements& checkout_sql() {
  static const checkout_statements statements = [] {
    const px_part_tables& t = Kind::tables;
    const std::string table(t.table);
    const std::string copied(t.copied_columns);
    checkout_statements s;
    // The copy's columns: the key, the states and the modifier first, then
    // the copied ones.
    s.row = "insert into " + table + " (part_number, version, release_status, check_status, modifier, " +
            copied + ") select part_number, $1, 'D', 'O', $4, " + copied + " from " + table +
            " where part_number=$2 and version=$3";
    for (const px_child_table& child : t.children) {
      if (child.role == px_child_role::log) {
        s.log = "insert into " + std::string(child.table) +
                " (part_number, version, full_log) values ($1, $2, $3)";
      } else {
        s.children.emplace_back(child.role, px_part_sql::copyChildRows(child));
      }
    }
    return s;
  }();
  return statements;
}

// The next minor version; none after .999.
px_result<std::int32_t> next_minor(std::int32_t version) {
  try {
    return px_part_version(version).check_out().to_int();
  } catch (const std::exception&) {
    return px_failed(k_no_successor);
  }
}

// Whether the latest row lets `version` be checked out: the first test it
// fails, in the order the answers have always come.
template <class Kind>
px_done checkout_allowed(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  const checkout_texts& texts = k_checkout<Kind>;
  const auto latest = px_latestState<Kind>(conn, part_number, texts.no_row);
  if (!latest) return latest.failure();
  if (latest->version != version) return px_failed(texts.not_newest);
  if (latest->check_status != 'I') return px_failed(texts.checked_out);
  if (latest->release_status != 'D') return px_failed(texts.released);
  return {};
}

// Copies the version's row to `new_version`, checked out to `account`, with a
// log row of its own and a copy of every other child table.
template <class Kind>
px_done copy_version(PGconn* conn, std::int64_t part_number, std::int32_t version, std::int32_t new_version,
                     const std::string& account) {
  const checkout_statements& sql = checkout_sql<Kind>();
  pgBind row(conn);
  row.bind(new_version);
  row.bind(part_number);
  row.bind(version);
  row.bind(account);
  // Exactly one row: a version removed meanwhile copies nothing.
  if (row.execute(sql.row) != PQErrorCode::OK || row.getAffectedRows() != 1)
    return px_failed(k_checkout<Kind>.copy_failed, checkout_detail(part_number, version, row.getErrMsg()));

  pgBind log(conn);
  log.bind(part_number);
  log.bind(new_version);
  log.bind("Checked out from version " + px_part_version(version).to_stdString());
  if (log.execute(sql.log) != PQErrorCode::OK)
    return px_failed(child_site<Kind>(px_child_role::log), log.getErrMsg());

  for (const auto& [role, text] : sql.children) {
    pgBind copy(conn);
    copy.bind(new_version);
    copy.bind(part_number);
    copy.bind(version);
    if (copy.execute(text) != PQErrorCode::OK) return px_failed(child_site<Kind>(role), copy.getErrMsg());
  }
  return {};
}

// The check-out under the part's lock: the tests of the latest row, the
// successor version, the latest mark and the copy.
template <class Kind>
px_done check_out(PGconn* conn, std::int64_t part_number, std::int32_t version, const std::string& account) {
  const px_done allowed = checkout_allowed<Kind>(conn, part_number, version);
  if (!allowed) return allowed;
  const px_result<std::int32_t> new_version = next_minor(version);
  if (!new_version) return new_version.failure();
  const px_done marked = px_markAllVersionsOld(conn, Kind::tables.type, part_number);
  if (!marked) return px_answeredAs(marked.failure(), k_checkout<Kind>.copy_failed);
  return copy_version<Kind>(conn, part_number, version, *new_version, account);
}

template <class Kind, class Request>
void checkout(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const checkout_texts& texts = k_checkout<Kind>;
    const Request& request = call.request;
    // The tests run on the state read after the part's lock, inside the
    // transaction that writes the copy.
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, request.part_number))
      return call.fail(k_not_copied<Kind>);
    const px_done copied = check_out<Kind>(call.conn, request.part_number, request.version, call.account);
    if (!copied) return call.fail(copied.failure());
    if (call.statusOnCommit(texts.success.code, texts.success.reply, transaction) ==
        px_commit_reply::not_committed)
      return call.fail(px_failed(texts.copy_failed, checkout_detail(request.part_number, request.version,
                                                                    transaction.errorMessage())));
  });
}

// ----------------------------------------------------------- undo check-out

// The sites of an undo of one kind; an empty log text writes no line.
struct undo_texts {
  px_site no_row;         // the latest row could not be read
  px_site not_newest;     // another version is the latest
  px_site checked_in;     // the latest version is checked in
  px_site released;       // the latest version is released
  px_site delete_failed;  // the delete or its commit failed; {}: the database's message
  px_site success;
};

template <class Kind>
extern const undo_texts k_undo;

template <>
constexpr undo_texts k_undo<px_mat_kind>{
    .no_row = {"0254a733_e9b6_4618_9703_db3ccc9abe55:Failed to query data from tbl_material",
               "14529675_11c4_42b8_a085_676b473e854d:Failed to query data from tbl_material",
               px_result_code::FAILED, spdlog::level::err},
    .not_newest =
        {{},
         "3d80145f_3efe_4800_ab92_01f9c31301ff:The item version being checked out is not up to date",
         px_result_code::UNDO_REFUSED},
    .checked_in = {{},
                   "563c0d0c_9d7a_4060_b6af_e5c28ebf3db3:The part has been checked in",
                   px_result_code::UNDO_REFUSED},
    .released = {{},
                 "e4a9a78f_9635_4e63_ab6b_58aa2855c991:The item was released",
                 px_result_code::UNDO_REFUSED},
    .delete_failed =
        {"d2f94ae9_8c8b_403b_8502_2e7e9d894927:Failed to execute delete item from tbl_material:{}",
         "63ecf110_eaf8_442d_934f_060084c2d2a5:Failed to delete record from tbl_material",
         px_result_code::FAILED, spdlog::level::err},
    .success = {{}, "success to undo check out mat", px_result_code::SUCCESS}};
template <>
constexpr undo_texts k_undo<px_doc_kind>{
    .no_row = {{},
               "aed1eb95_5fd8_4938_8f80_586484d2ef56:Failed to query data from tbl_document",
               px_result_code::FAILED},
    .not_newest =
        {{},
         "48cd5bc7_4b05_45e8_9cb7_5db7e73d726e:The item version being checked out is not up to date",
         px_result_code::UNDO_REFUSED},
    .checked_in = {{},
                   "688a298f_ecac_4dd0_a1ad_71cc798068b7:The part has been checked in",
                   px_result_code::UNDO_REFUSED},
    .released = {{},
                 "672ee50a_120e_49e1_b64b_586ef94fe224:The item was released",
                 px_result_code::UNDO_REFUSED},
    .delete_failed = {{},
                      "c17f4d47_045f_4643_a69b_41b0970a3bca:Failed to delete record from tbl_document",
                      px_result_code::FAILED},
    .success = {{}, "success to undo check out doc", px_result_code::SUCCESS}};
template <>
constexpr undo_texts k_undo<px_sup_kind>{
    .no_row = {{},
               "3a42e53a_0613_4425_8e5f_be4d7cb05298:Failed to query data from tbl_supplier",
               px_result_code::FAILED},
    .not_newest =
        {{},
         "9d7fd8ec_5c1f_47bd_b937_628841c4e800:The item version being checked out is not up to date",
         px_result_code::UNDO_REFUSED},
    .checked_in = {{},
                   "f0877d69_542d_4199_9487_81b30cb7ddb2:The part has been checked in",
                   px_result_code::UNDO_REFUSED},
    .released = {{},
                 "a106bd6c_d58d_4665_9e8e_3419d757dea8:The item was released",
                 px_result_code::UNDO_REFUSED},
    .delete_failed = {{},
                      "26feda3c_de3e_4fb0_bb9f_3b6d37f24742:Failed to delete record from tbl_supplier",
                      px_result_code::FAILED},
    .success = {{}, "success to undo check out sup", px_result_code::SUCCESS}};

// The transaction or the part's lock could not be taken: refused as a
// failed delete, unlogged.
template <class Kind>
constexpr px_site k_not_undone = px_unlogged(k_undo<Kind>.delete_failed);

// Undoing deletes the holder's work: only the holder or an administrator.
constexpr px_site k_not_holder{{}, px_noRightText, px_result_code::NO_RIGHT};

// Whether the latest row lets the caller undo the check-out of `version`.
template <class Kind>
px_done undo_allowed(PGconn* conn, std::int64_t part_number, std::int32_t version, const std::string& account,
                     const px_token& token) {
  const undo_texts& texts = k_undo<Kind>;
  const auto latest = px_latestState<Kind>(conn, part_number, texts.no_row);
  if (!latest) return latest.failure();
  if (latest->version != version) return px_failed(texts.not_newest);
  if (latest->check_status != 'O') return px_failed(texts.checked_in);
  if (latest->release_status != 'D') return px_failed(texts.released);
  const bool administrator = px_role(token.role).has_role(px_user_role::ADMINISTRATOR);
  if (latest->modifier != account && !administrator) return px_failed(k_not_holder);
  return {};
}

template <class Kind, class Request>
void undo_checkout(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const undo_texts& texts = k_undo<Kind>;
    const Request& request = call.request;
    // Under the part's lock inside the transaction of the delete: a check-in
    // that came first has committed, and its checked-in version is tested.
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, request.part_number))
      return call.fail(k_not_undone<Kind>);
    const px_done allowed =
        undo_allowed<Kind>(call.conn, request.part_number, request.version, call.account, request.token);
    if (!allowed) return call.fail(allowed.failure());

    pgBind remove(call.conn);
    remove.bind(request.part_number);
    remove.bind(request.version);
    if (remove.execute(px_deleteVersionSql<Kind>()) != PQErrorCode::OK || remove.getAffectedRows() != 1)
      return call.fail(texts.delete_failed, remove.getErrMsg());
    if (call.statusOnCommit(texts.success.code, texts.success.reply, transaction) ==
        px_commit_reply::not_committed)
      return call.fail(texts.delete_failed, transaction.errorMessage());
  });
}

}  // namespace

void crqw_checkout_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  checkout<px_mat_kind, mx_CRQW_checkout_mat>({s, r, p, c});
}
void crqw_checkout_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  checkout<px_doc_kind, mx_CRQW_checkout_doc>({s, r, p, c});
}
void crqw_checkout_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  checkout<px_sup_kind, mx_CRQW_checkout_sup>({s, r, p, c});
}
void crqw_undo_checkout_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  undo_checkout<px_mat_kind, mx_CRQW_undo_checkout_mat>({s, r, p, c});
}
void crqw_undo_checkout_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  undo_checkout<px_doc_kind, mx_CRQW_undo_checkout_doc>({s, r, p, c});
}
void crqw_undo_checkout_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  undo_checkout<px_sup_kind, mx_CRQW_undo_checkout_sup>({s, r, p, c});
}

namespace {

constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_CHECKOUT_MAT), &crqw_checkout_mat},
    {code(px_operation_type::CRQW_CHECKOUT_DOC), &crqw_checkout_doc},
    {code(px_operation_type::CRQW_CHECKOUT_SUP), &crqw_checkout_sup},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_MAT), &crqw_undo_checkout_mat},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_DOC), &crqw_undo_checkout_doc},
    {code(px_operation_type::CRQW_UNDO_CHECKOUT_SUP), &crqw_undo_checkout_sup},
};

}  // namespace

std::span<const px_handler_entry> handlerRows() { return k_rows; }

}  // namespace work_checkout
