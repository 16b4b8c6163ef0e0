#include "server/handlers/px_work_new.h"

#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "server/core/px_transaction.h"
#include "server/handlers/px_change_frame.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_latest_version.h"
#include "server/handlers/px_part_lock.h"
#include "server/handlers/px_part_number_allocation.h"
#include "server/handlers/px_part_row.h"
#include "server/handlers/px_record_ranges.h"
#include "server/protocol/px_creation_messages.h"

namespace work_new {
namespace {

constexpr std::int32_t k_first_version = 65001;  // "A.1"

// ----------------------------------------------------------------- creation

// Per kind. Only the material's refused row has a log line ({}: the
// database's message).
struct creation_sites {
  px_site read_back;  // the new part could not be stored or read back (code 11)
  // Collided (code 0), no number (code 0, the number type's message after
  // the reply text), the row refused other than by a taken number (code 11:
  // a database failure, not the token refusal, which would send the client
  // back to its login).
  px_allocation_sites allocation;
};

// A prefix the part-number type refuses, or whose numbers are used up.
inline constexpr std::string_view k_no_number =
    "ba015ae2_17a9_4410_8868_7cf56d2bcd68:The prefix gives no part number: ";

template <class Kind>
extern const creation_sites k_creation;
template <>
constexpr creation_sites k_creation<px_mat_kind>{
    {"b0a6e9bc_d39c_48b7_bede_6bf7c96b6308:Failed to query data from tbl_material",
     "52b40867_4d3e_4bd2_b033_8546a5933b7f:Failed to query data from tbl_material"},
    {{{},
      "8b1d946f_1962_470f_b103_5ee6527c5018:Unable to generate the material code with the specified prefix",
      px_result_code::FAILED},
     {{}, k_no_number, px_result_code::FAILED},
     {"Error to execute sql,msg={}",
      "ec5bb4a4_ed40_48cd_b61a_9f0ac6b79679:Failed to insert data into tbl_material"}}};
template <>
constexpr creation_sites k_creation<px_doc_kind>{
    {"f45d78c1_8c68_46c7_a67f_78839daefd9a:Failed to query data from tbl_document",
     "c8cbb71b_54ab_4ad0_9463_07070724cb7b:Failed to query data from tbl_document"},
    {{{},
      "4ac0a360_7000_42b8_af8c_7df17de9f59e:Unable to generate the document code with the specified prefix",
      px_result_code::FAILED},
     {{}, k_no_number, px_result_code::FAILED},
     {{}, "2eee27e1_e662_43f4_8c28_8d51820ecc50:Failed to insert data into tbl_document"}}};
template <>
constexpr creation_sites k_creation<px_sup_kind>{
    {"c1bda096_66be_4fe1_9dba_9443091e60ab:Failed to query data from tbl_supplier",
     "cf15cd50_333f_41f6_b71d_e5d3608fceb7:Failed to query data from tbl_supplier"},
    {{{},
      "b6555160_3f39_421a_b332_0f6542053600:Unable to generate the supplier code with the specified prefix",
      px_result_code::FAILED},
     {{}, k_no_number, px_result_code::FAILED},
     {{}, "2cdb3d86_254e_4e7b_8ef2_f0c1bcef3742:Failed to insert data into tbl_supplier"}}};

// The first version's fixed columns; the rest comes from the client's record.
void first_version(mx_mat_all_info& row) {
  row.life_cycle = px_part_life_cycle{'D'};
  row.preferred_rank = px_part_preferred_rank::OPTIONAL;
}
void first_version(mx_doc_all_info&) {}
void first_version(mx_sup_all_info&) {}

template <class Kind, class Request, class Reply>
void create(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const creation_sites& sites = k_creation<Kind>;
    if (auto ranges = px_checkRanges(call.request.info, px_own_key::ignored); !ranges)
      return call.fail(ranges.failure());
    typename Kind::all_info row = call.request.info;
    row.version = k_first_version;
    row.release_status = px_part_release_status::DESIGN;
    row.check_status = px_part_check_status::CHECKED_OUT;
    first_version(row);

    px_transaction transaction(call.conn);
    if (!transaction.begin()) return call.fail(sites.read_back);
    const auto allocated = allocatePartNumber<Kind>(call.conn, row, call.account, sites.allocation);
    if (!allocated) return call.fail(allocated.failure());
    if (allocated->attempts > 1)
      SPDLOG_WARN(
          "fb178adf_5952_4fc3_b2de_cc2604fbc757:Part number of prefix {} taken {} times before it was found",
          row.prefix, allocated->attempts - 1);

    // The new part is changed like any other from here on.
    const std::int64_t number = allocated->part_number;
    if (!px_lockPart(call.conn, Kind::type, number)) return call.fail(sites.read_back);
    // A child row the database refused leaves the transaction aborted, so
    // nothing of the new part can be read back: the writer's line, then the
    // read-back's line and answer.
    if (auto written = writeChildRows(call.conn, row, number, k_first_version, sites.read_back.reply);
        !written)
      return call.fail(px_after(written.failure(), px_failed(sites.read_back)));
    // Read back inside the transaction and encoded before the commit: what
    // is answered is what commits.
    auto stored = px_storedRecord<Kind>(call.conn, number, k_first_version, sites.read_back);
    if (!stored) return call.fail(stored.failure());
    Reply reply;
    reply.info = std::move(*stored);
    return call.commitAndReply(transaction, reply, sites.read_back);
  });
}

// -------------------------------------------------------------- new version

// Per kind.
struct new_version_sites {
  px_site to_old;  // the latest mark could not be cleared (code 0, error line)
  // The row was refused (code 11, critical line); its reply text also
  // answers a refused child row (the writer's line) and a failed commit (no
  // line).
  px_site insert_failed;
  px_site success;
};

template <class Kind>
extern const new_version_sites k_new_version;
template <>
constexpr new_version_sites k_new_version<px_mat_kind>{
    {"c4ca666b_b7b3_4e81_ba00_e51bd9d41157:Failed to set  all version of the part to old",
     "0c3ffdef_18bd_4487_a664_b7693a73573a:Failed to set  all version of the part to old",
     px_result_code::FAILED, spdlog::level::err},
    {"e2bf5616_92d4_4531_96a9_3549333769b6:Failed to insert data into tbl_material->{}", "Unknown error"},
    {{}, "Success to create new mat version", px_result_code::SUCCESS}};
template <>
constexpr new_version_sites k_new_version<px_doc_kind>{
    {"d77f59c7_dd84_4574_bf09_94c037068535:Failed to set  all version of the part to old",
     "7a3d5025_e207_440d_baa3_718029c13d96:Failed to set  all version of the part to old",
     px_result_code::FAILED, spdlog::level::err},
    {"86d889aa_f84c_4faf_b070_66d1a33c559d:Failed to insert data into tbl_document->{}", "Unknown error"},
    {{}, "Success to create new doc version", px_result_code::SUCCESS}};
template <>
constexpr new_version_sites k_new_version<px_sup_kind>{
    {"67a3339d_7b74_45ef_80fd_4cb4fa16c763:Failed to set  all version of the part to old",
     "3c29fa30_0661_459c_849b_83e010502c03:Failed to set  all version of the part to old",
     px_result_code::FAILED, spdlog::level::err},
    {"55f19b71_b336_43da_ad52_46e2a6f4c0af:Failed to insert data into tbl_supplier->{}",
     "6efb25b3_9cea_43ca_a352_c44e0079ada5:Failed to insert data into tbl_supplier"},
    {{}, "Success to create new sup version", px_result_code::SUCCESS}};

template <class Kind, class Request>
void new_version(const px_worker& worker) {
  px_serve<Request>(worker, px_changeOptions(), [](px_call<Request>& call) {
    static constexpr const new_version_sites& sites = k_new_version<Kind>;
    static constexpr px_site commit_failed{{}, sites.insert_failed.reply, sites.insert_failed.code};
    const typename Kind::all_info& row = call.request.info;
    if (auto ranges = px_checkRanges(row, px_own_key::stored); !ranges) return call.fail(ranges.failure());
    if (auto next = px_checkAllocatable(row.part_number); !next) return call.fail(next.failure());
    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::type, row.part_number))
      return call.fail(sites.to_old);
    if (px_done marked = px_markAllVersionsOld(call.conn, Kind::type, row.part_number); !marked)
      return call.fail(px_after(marked.failure(), px_failed(sites.to_old)));
    if (auto inserted = insertPartRow(call.conn, row, call.account, {sites.insert_failed}); !inserted)
      return call.fail(inserted.failure());
    if (auto written =
            writeChildRows(call.conn, row, row.part_number, row.version, sites.insert_failed.reply);
        !written)
      return call.fail(written.failure());
    if (call.statusOnCommit(sites.success.code, sites.success.reply, transaction) ==
        px_commit_reply::not_committed)
      return call.fail(commit_failed);
  });
}

constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_NEW_MAT), &crqw_new_mat},
    {code(px_operation_type::CRQW_NEW_MAT_VERSION), &crqw_new_mat_version},
    {code(px_operation_type::CRQW_NEW_DOC), &crqw_new_doc},
    {code(px_operation_type::CRQW_NEW_DOC_VERSION), &crqw_new_doc_version},
    {code(px_operation_type::CRQW_NEW_SUP), &crqw_new_sup},
    {code(px_operation_type::CRQW_NEW_SUP_VERSION), &crqw_new_sup_version},
};

}  // namespace

std::span<const px_handler_entry> handlerRows() { return k_rows; }

void crqw_new_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  create<px_mat_kind, mx_CRQW_new_mat, mx_WRPC_new_mat>({s, r, p, c});
}
void crqw_new_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  create<px_doc_kind, mx_CRQW_new_doc, mx_WRPC_new_doc>({s, r, p, c});
}
void crqw_new_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  create<px_sup_kind, mx_CRQW_new_sup, mx_WRPC_new_sup>({s, r, p, c});
}
void crqw_new_mat_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  new_version<px_mat_kind, mx_CRQW_new_mat_version>({s, r, p, c});
}
void crqw_new_doc_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  new_version<px_doc_kind, mx_CRQW_new_doc_version>({s, r, p, c});
}
void crqw_new_sup_version(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  new_version<px_sup_kind, mx_CRQW_new_sup_version>({s, r, p, c});
}

}  // namespace work_new
