// Check-out (900, 910, 920) and undo check-out (930, 940, 950). Both test
// the part's latest row under the part's lock inside their own transaction
// and answer after the commit.
#include <spdlog/spdlog.h>

#include <array>
#include <stdexcept>
#include <string>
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
#include "server/handlers/px_work_modify.h"
#include "server/protocol/px_change_messages.h"

namespace work_modify {
namespace {

// ---------------------------------------------------------------- check-out

// Per kind.
struct checkout_texts {
  std::string_view no_row, not_newest, checked_out, not_design, row_failed;
  std::string_view row_log;  // {} part number, {} version, {} the database's message
  std::string_view success, no_successor;
};

template <class Kind>
constexpr checkout_texts k_checkout{};
template <>
constexpr checkout_texts k_checkout<px_mat_kind>{
    "aacc8ddf_9fba_4e13_bf23_ae3376859130:Failed to query data from tbl_material",
    "524c05ee_7fab_4932_9430_b6c9bf2ebecd:The item version being checked out is not up to date",
    "59803d50_375c_420c_9a02_8de461cf417c:The part has been checked out",
    "a2f6c512_5a35_4516_b9e6_c6bed12c1b26:The item was released",
    "e5f7af15_343b_4798_9a77_567a394fcdc7:Failed to check out mat",
    "ab24da98_ea79_4988_afd7_c273ea364275:Failed to check out mat which part number=:{} and part "
    "version={}:{}",
    "1464e96c_af1c_488c_ba78_b28e53c7274a:success to check out mat special version",
    "80b27c49_fd62_4937_80d9_450be32e26e9:The version has no next minor version (the maximum is 999)"};
template <>
constexpr checkout_texts k_checkout<px_doc_kind>{
    "111c0894_0d1e_4ce7_8379_f6104b2d554c:Failed to query data from tbl_document:",
    "3e986914_f20b_46be_8282_cb24e6f62411:The item version being checked out is not up to date",
    "a535d535_1e42_4aa8_b9ec_fdb8e96ce7a5:The item has been checked out",
    "0e88b385_7055_4c06_bbe6_1aeeb1842567:The item was released",
    "8f0c4cf5_78f5_4d63_a154_9fba1a3c5e6b:Failed to check out doc",
    "df1ded3e_94ce_45c1_8c64_ef92f9d94383:Failed to check out doc which part number=:{} and part "
    "version={}:{}",
    "success to check out doc",
    "80b27c49_fd62_4937_80d9_450be32e26e9:The version has no next minor version (the maximum is 999)"};
template <>
constexpr checkout_texts k_checkout<px_sup_kind>{
    "d197130b_e0a8_4ba4_bf81_cde2bd237303:Failed to query data from tbl_supplier",
    "6401db63_cb73_48ed_a2c7_799c8428edb3:The item version being checked out is not up to date",
    "0173fb57_1d20_4e01_be00_02fc9dc53336:The part has been checked out",
    "416f3797_c17f_495d_abfd_af7e37258c4c:The item was released",
    "549876c5_6e77_44af_9460_82ca75966c02:Failed to check out sup",
    "50ed51ef_7710_45b9_be79_2fd8f3269394:Failed to check out sup which part number=:{} and part "
    "version={}:{}",
    "bd44360b_cd08_44eb_ad25_ada22bbc5a86:success to check out sup special version",
    "80b27c49_fd62_4937_80d9_450be32e26e9:The version has no next minor version (the maximum is 999)"};

// The site of a failed child copy, by kind and child table.
struct child_site {
  px_child_role role;
  px_site site;
};

constexpr child_site k_material_child_sites[] = {
    {px_child_role::log,
     {"da79b9f8_15ae_4f23_9b3f_77b770db8555:Failed to insert data into tbl_material_log:{}",
      "5a4a0c90_978a_44c2_8af0_61a01ec7f4c7:Failed to insert data into tbl_material_log"}},
    {px_child_role::files,
     {"a4f6d0dc_4eaa_4195_8fdd_557ce1a05593:Failed to insert data into tbl_material_file:{}",
      "d538e875_1c16_45c7_b200_5459c8b665bb:Failed to insert data into tbl_material_file"}},
    {px_child_role::bom,
     {"2c69f86d_0703_45a9_a0cb_8280f0eb070e:Failed to insert data into tbl_bom:{}",
      "1ec8f2ab_b9ef_4356_959c_0e149658b358:Failed to insert data into tbl_bom"}},
    {px_child_role::document_links,
     {"9dead1c8_1db2_4ef2_84d1_13449679d70a:Failed to insert data into tbl_material_document_link:{}",
      "edf713de_631d_4438_8178_72489ddb5e62:Failed to insert data into tbl_material_document_link"}},
    {px_child_role::supplier_links,
     {"8e0c841d_5878_4f54_9b8d_f65072054e6a:Failed to insert data into tbl_material_supplier_link:{}",
      "1a2aea53_4737_4913_b157_053fda37be3e:Failed to insert data into tbl_material_supplier_link"}},
};
constexpr child_site k_document_child_sites[] = {
    {px_child_role::log,
     {"7b162778_816d_4bd1_bd68_cb4e2961861c:Failed to insert data into tbl_document_log:{}",
      "3ce038ac_8779_4acf_afe1_896cfb4d1c99:Failed to insert data into tbl_document_log"}},
    {px_child_role::files,
     {"a3a7aa07_5203_4e0d_bd29_fbde0dd38b3e:Failed to insert data into tbl_document_file:{}",
      "c1771d9e_0610_4d4e_928d_4403a6dd8a74:Failed to insert data into tbl_document_file"}},
    {px_child_role::supplier_links,
     {"d14f3680_45f3_44dd_a9e5_b8ef1670cdf0:Failed to insert data into tbl_document_supplier_link:{}",
      "37b7fdf9_828b_4ce3_8a6d_44f02761e635:Failed to insert data into tbl_document_supplier_link"}},
};
constexpr child_site k_supplier_child_sites[] = {
    {px_child_role::log,
     {"e49d2277_ac25_47c8_a875_baf37a7dab26:Failed to insert data into tbl_supplier_log:{}",
      "7438a18c_4e14_428e_b545_53f26cfb40c5:Failed to insert data into tbl_supplier_log"}},
    {px_child_role::files,
     {"a9118775_57c6_452a_acfd_5168a7813120:Failed to insert data into tbl_supplier_file:{}",
      "cafcefd0_9e3e_4abc_851c_36bebecffed0:Failed to insert data into tbl_supplier_file"}},
};

template <class Kind>
constexpr std::span<const child_site> k_child_sites{};
template <>
constexpr std::span<const child_site> k_child_sites<px_mat_kind>{k_material_child_sites};
template <>
constexpr std::span<const child_site> k_child_sites<px_doc_kind>{k_document_child_sites};
template <>
constexpr std::span<const child_site> k_child_sites<px_sup_kind>{k_supplier_child_sites};

template <class Kind>
const px_site& child_failure(px_child_role role) {
  for (const child_site& s : k_child_sites<Kind>) {
    if (s.role == role) return s.site;
  }
  return k_child_sites<Kind>.front().site;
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

template <class Kind, class Request>
void checkout(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const checkout_texts& texts = k_checkout<Kind>;
    const Request& request = call.request;
    // The tests run on the state read after the part's lock, inside the
    // transaction that writes the copy.
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, request.part_number))
      return void(call.status(px_result_code::DATABASE_FAILED, texts.row_failed));
    const auto latest = px_latestState<Kind>(call.conn, request.part_number);
    if (!latest) return void(call.status(px_result_code::FAILED, texts.no_row));
    if (latest->version != request.version)
      return void(call.status(px_result_code::CHECKOUT_NOT_NEWEST, texts.not_newest));
    if (latest->check_status != 'I')
      return void(call.status(px_result_code::CHECKED_OUT_ALREADY, texts.checked_out));
    if (latest->release_status != 'D') return void(call.status(px_result_code::RELEASED, texts.not_design));

    std::int32_t new_version = 0;
    try {
      new_version = px_part_version(request.version).check_out().to_int();
    } catch (const std::exception&) {
      return void(call.status(px_result_code::FAILED, texts.no_successor));
    }

    const checkout_statements& sql = checkout_sql<Kind>();
    setPartAllVersionToOld(call.conn, Kind::tables.type, request.part_number);

    pgBind row(call.conn);
    row.bind(new_version);
    row.bind(request.part_number);
    row.bind(request.version);
    row.bind(call.account);
    // Exactly one row: a version removed meanwhile copies nothing.
    if (row.execute(sql.row) != PQErrorCode::OK || row.getAffectedRows() != 1) {
      SPDLOG_CRITICAL(fmt::runtime(texts.row_log), request.part_number, request.version, row.getErrMsg());
      return void(call.status(px_result_code::DATABASE_FAILED, texts.row_failed));
    }

    pgBind log(call.conn);
    log.bind(request.part_number);
    log.bind(new_version);
    log.bind("Checked out from version " + px_part_version(request.version).to_stdString());
    if (log.execute(sql.log) != PQErrorCode::OK)
      return void(call.fail(child_failure<Kind>(px_child_role::log), log.getErrMsg()));

    for (const auto& [role, text] : sql.children) {
      pgBind copy(call.conn);
      copy.bind(new_version);
      copy.bind(request.part_number);
      copy.bind(request.version);
      if (copy.execute(text) != PQErrorCode::OK)
        return void(call.fail(child_failure<Kind>(role), copy.getErrMsg()));
    }

    if (call.statusOnCommit(px_result_code::SUCCESS, texts.success, transaction) ==
        px_commit_reply::not_committed) {
      SPDLOG_CRITICAL(fmt::runtime(texts.row_log), request.part_number, request.version,
                      transaction.errorMessage());
      call.status(px_result_code::DATABASE_FAILED, texts.row_failed);
    }
  });
}

// ----------------------------------------------------------- undo check-out

// Per kind; the log lines only some kinds write (empty: none, else at error level).
struct undo_texts {
  std::string_view no_row, not_newest, checked_in, not_design, delete_failed, success;
  std::string_view no_row_log;
  std::string_view delete_log;  // {}: the database's message
};

template <class Kind>
constexpr undo_texts k_undo{};
template <>
constexpr undo_texts k_undo<px_mat_kind>{
    "14529675_11c4_42b8_a085_676b473e854d:Failed to query data from tbl_material",
    "3d80145f_3efe_4800_ab92_01f9c31301ff:The item version being checked out is not up to date",
    "563c0d0c_9d7a_4060_b6af_e5c28ebf3db3:The part has been checked in",
    "e4a9a78f_9635_4e63_ab6b_58aa2855c991:The item was released",
    "63ecf110_eaf8_442d_934f_060084c2d2a5:Failed to delete record from tbl_material",
    "success to undo check out mat",
    "0254a733_e9b6_4618_9703_db3ccc9abe55:Failed to query data from tbl_material",
    "d2f94ae9_8c8b_403b_8502_2e7e9d894927:Failed to execute delete item from tbl_material:{}"};
template <>
constexpr undo_texts k_undo<px_doc_kind>{
    "aed1eb95_5fd8_4938_8f80_586484d2ef56:Failed to query data from tbl_document",
    "48cd5bc7_4b05_45e8_9cb7_5db7e73d726e:The item version being checked out is not up to date",
    "688a298f_ecac_4dd0_a1ad_71cc798068b7:The part has been checked in",
    "672ee50a_120e_49e1_b64b_586ef94fe224:The item was released",
    "c17f4d47_045f_4643_a69b_41b0970a3bca:Failed to delete record from tbl_document",
    "success to undo check out doc",
    {},
    {}};
template <>
constexpr undo_texts k_undo<px_sup_kind>{
    "3a42e53a_0613_4425_8e5f_be4d7cb05298:Failed to query data from tbl_supplier",
    "9d7fd8ec_5c1f_47bd_b937_628841c4e800:The item version being checked out is not up to date",
    "f0877d69_542d_4199_9487_81b30cb7ddb2:The part has been checked in",
    "a106bd6c_d58d_4665_9e8e_3419d757dea8:The item was released",
    "26feda3c_de3e_4fb0_bb9f_3b6d37f24742:Failed to delete record from tbl_supplier",
    "success to undo check out sup",
    {},
    {}};

template <class Kind, class Request>
void undo_checkout(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const undo_texts& texts = k_undo<Kind>;
    const Request& request = call.request;
    // Under the part's lock inside the transaction of the delete: a check-in
    // that came first has committed, and its checked-in version is tested.
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, request.part_number))
      return void(call.status(px_result_code::FAILED, texts.delete_failed));
    const auto latest = px_latestState<Kind>(call.conn, request.part_number);
    if (!latest) {
      if (!texts.no_row_log.empty()) SPDLOG_ERROR("{}", texts.no_row_log);
      return void(call.status(px_result_code::FAILED, texts.no_row));
    }
    if (latest->version != request.version)
      return void(call.status(px_result_code::UNDO_REFUSED, texts.not_newest));
    if (latest->check_status != 'O') return void(call.status(px_result_code::UNDO_REFUSED, texts.checked_in));
    if (latest->release_status != 'D')
      return void(call.status(px_result_code::UNDO_REFUSED, texts.not_design));
    // Undoing deletes the holder's work: only the holder or an administrator.
    const bool administrator = px_role(request.token.role).has_role(px_user_role::ADMINISTRATOR);
    if (latest->modifier != call.account && !administrator)
      return void(call.status(px_result_code::NO_RIGHT, px_noRightText));

    pgBind remove(call.conn);
    remove.bind(request.part_number);
    remove.bind(request.version);
    const auto delete_failed = [&](const std::string& message) {
      if (!texts.delete_log.empty()) SPDLOG_ERROR(fmt::runtime(texts.delete_log), message);
      call.status(px_result_code::FAILED, texts.delete_failed);
    };
    if (remove.execute(px_deleteVersionSql<Kind>()) != PQErrorCode::OK || remove.getAffectedRows() != 1)
      return delete_failed(remove.getErrMsg());
    if (call.statusOnCommit(px_result_code::SUCCESS, texts.success, transaction) ==
        px_commit_reply::not_committed)
      delete_failed(transaction.errorMessage());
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

}  // namespace work_modify
