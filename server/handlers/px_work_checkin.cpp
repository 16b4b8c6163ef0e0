// Check-in (1000, 1010, 1020) and update (1100, 1110, 1120): the checked-out
// version is replaced whole by the client's record -- its row and every
// child row deleted and written again in one transaction, under the part's
// lock -- and read back and encoded before the commit for the reply.
#include <spdlog/spdlog.h>

#include <string>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_change_frame.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_latest_version.h"
#include "server/handlers/px_part_lock.h"
#include "server/handlers/px_part_row.h"
#include "server/handlers/px_record_ranges.h"
#include "server/handlers/px_work_modify.h"
#include "server/protocol/px_change_messages.h"

namespace work_modify {
namespace {

// The reply texts of one handler, by the step that answers, and the log
// lines that only some kinds write (empty: no line).
struct replace_texts {
  std::string_view no_row, not_newest, not_checked_out, not_design, not_holder, delete_failed, insert_failed,
      read_back_log, read_back;
  std::string_view insert_log;  // {}: the database's message
  spdlog::level::level_enum insert_log_level;
  std::string_view stale_log;   // {} part number, {} newest version, {} the request's version
  std::string_view delete_log;  // {} part number, {} version, {} the database's message
};

enum class replacement { checkin, update };

// Per kind and replacement.
template <class Kind, replacement R>
constexpr replace_texts k_texts{};

template <>
constexpr replace_texts k_texts<px_mat_kind, replacement::checkin> = {
    "3004ff5f_8955_4149_b5dd_93afa88d7b64:Failed to query data from tbl_material",               // no_row
    "edae2409_53af_431e_b782_ebf22d362c36:The item version being checked in is not up to date",  // not_newest
    "26a21e7b_0bb6_4dd3_b01f_b79e68475a54:The part is not checked out",    // not_checked_out
    "c9262a49_898d_44f5_9d42_75d55af12ded:The part is not design status",  // not_design
    "bf0e0ffe_cd17_4af0_bd05_adaaf099f11e:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "f07b77c4_5280_4874_bfff_b53aa9223cf5:Failed to delete data from tbl_material",  // delete_failed
    "afaead69_f290_4c55_ae7c_15d32b673a9d:Failed to insert data into tbl_material",  // insert_failed
    "70146571_5564_46c6_a5fa_ba6d0ab576b5:Failed to query data from tbl_material",   // read_back_log
    "3d86feff_4e28_4d43_b4df_27ab6e071b9e:Failed to query data from tbl_material",   // read_back
    "Failed to insert data into tbl_material:{}",
    spdlog::level::err,
    {},
    {}};
template <>
constexpr replace_texts k_texts<px_doc_kind, replacement::checkin> = {
    "b402b6ca_a207_4672_b20e_a06be9ed89ff:Failed to query data from tbl_document",               // no_row
    "196d8266_6567_48be_8c90_e4af32c5ee19:The item version being checked in is not up to date",  // not_newest
    "f877311c_cde0_4622_8ffe_c4adb08f5b51:The part is not checked out",    // not_checked_out
    "5c7d032b_96d6_467a_922e_9ab0d9b7617e:The part is not design status",  // not_design
    "c4a82c44_b9d9_4c64_8ccc_ed7eed70d84c:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "19e3a446_1f42_4462_907a_8520d314a37b:Failed to delete data from tbl_document",  // delete_failed
    "a71daf73_3256_42c9_abcf_b80bb6d10f97:Failed to insert data into tbl_document",  // insert_failed
    "12496f68_290e_4608_9b47_e8cff26a2e2f:Failed to query data from tbl_document",   // read_back_log
    "141bd4e4_d401_4775_bb54_bb8a64255933:Failed to query data from tbl_document",   // read_back
    {},
    spdlog::level::off,
    {},
    {}};
template <>
constexpr replace_texts k_texts<px_sup_kind, replacement::checkin> = {
    "351a72b5_b7e5_438d_8574_6d7df5393e19:Failed to query data from tbl_supplier",               // no_row
    "ea81d214_5bf7_4e5b_9725_6f6ffecc7835:The item version being checked in is not up to date",  // not_newest
    "02c5e91c_55ea_4fb3_ae83_9d8ed2d2acd4:The part is not checked out",    // not_checked_out
    "8388f10e_e0a8_452c_9bfb_e9117468a4f9:The part is not design status",  // not_design
    "9db35f33_1d9e_4d7e_85d5_6d53d87328cd:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "35b21ca4_7ea7_44c9_9ff0_660dacfac435:Failed to delete data from tbl_supplier",  // delete_failed
    "e78caafb_d700_44c4_937b_b1f908aa3840:Failed to insert data into tbl_supplier",  // insert_failed
    "3d570633_4c99_47b5_9935_a01619984fdb:Failed to query data from tbl_supplier",   // read_back_log
    "8925bca4_241c_4ed0_845e_c6d43a7b23c6:Failed to query data from tbl_supplier",   // read_back
    "ec9840e0_ca05_4445_9865_90b757b76f42:Failed to insert data into tbl_supplier:{}",
    spdlog::level::critical,
    {},
    {}};

template <>
constexpr replace_texts k_texts<px_mat_kind, replacement::update> = {
    "5a2e6777_2a31_4ff7_8f14_927afcda58fe:Failed to query data from tbl_material",            // no_row
    "126a3139_d917_4690_b419_337eae504b69:The item version being updated is not up to date",  // not_newest
    "c1a5658c_3fb0_42c5_b6f0_04c818f275d9:The part is not checked out",    // not_checked_out
    "c47fc22c_6625_4b46_82dd_fac8c5984c0a:The part is not design status",  // not_design
    "9b67d370_9217_4995_94cf_571eec1e6844:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "38feecfb_dd2b_4784_b6d1_2f3c9461e9df:Failed to delete data from tbl_material",  // delete_failed
    "e809ff13_e0f4_4ed5_b0e4_e17129e13f89:Failed to insert data into tbl_material",  // insert_failed
    "54b44ad1_2ded_4b54_9feb_8cd40a7f56a8:Failed to query data from tbl_material",   // read_back_log
    "571e1031_e519_4167_ba68_e2fac56e04f6:Failed to query data from tbl_material",   // read_back
    "Failed to insert data into tbl_material:{}",
    spdlog::level::err,
    "update part number={},The newest version is {},but the version to updated is {} ",
    "Failed to delete data from tbl_material part_number={},version={},errMsg={}"};
template <>
constexpr replace_texts k_texts<px_doc_kind, replacement::update> = {
    "9673203c_2fb1_445e_8db3_82fb0a7c5cf3:Failed to query data from tbl_document",            // no_row
    "e1914537_8fe8_44c3_9374_e71340654c45:The item version being updated is not up to date",  // not_newest
    "f169570a_0539_4391_b82d_019aaa94aed6:The part is not checked out",    // not_checked_out
    "f2267801_67e3_4f7d_8e41_b8f57148335e:The part is not design status",  // not_design
    "ab3c84c3_a26b_4017_83a0_a620af299fed:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "c2c60bde_34df_4502_ab0d_e58cdd20e2f5:Failed to delete data from tbl_document",  // delete_failed
    "d3e9f0dd_b3da_4608_a262_34f28d07f656:Failed to insert data into tbl_document",  // insert_failed
    "6fca8959_9db4_46e6_bfeb_0596fc24f11e:Failed to query data from tbl_document",   // read_back_log
    "53835e92_0c20_4aa5_abdb_83049a0b11c3:Failed to query data from tbl_document",   // read_back
    {},
    spdlog::level::off,
    {},
    {}};
template <>
constexpr replace_texts k_texts<px_sup_kind, replacement::update> = {
    "934f5195_db8b_4153_9ecd_2b9843f4a9e3:Failed to query data from tbl_supplier",            // no_row
    "c1d00aea_80ec_474d_8dc7_051962616098:The item version being updated is not up to date",  // not_newest
    "3a916c7d_3823_4423_9a22_e1b07b018159:The part is not checked out",    // not_checked_out
    "59208bb5_8fe5_4677_bffe_2c2553d1ab67:The part is not design status",  // not_design
    "56f3d988_e1a5_4d63_8969_dadbd0e33909:Only the part number that one has checked out by themselves "
    "can be edited",                                                                 // not_holder
    "f46aea23_bd72_4b59_9910_15d51ebbced2:Failed to delete data from tbl_supplier",  // delete_failed
    "1fc84c6f_747c_4cc2_8845_9cf19b8f44a3:Failed to insert data into tbl_supplier",  // insert_failed
    "f04f7629_d992_42a4_8b7c_52d657b4e991:Failed to query data from tbl_supplier",   // read_back_log
    "0f42c4e6_bfdc_4f34_96f8_4d088b81f943:Failed to query data from tbl_supplier",   // read_back
    "8f7a1306_dc8a_41f8_9cef_0fbfaf6d4fbc:Failed to insert data into tbl_supplier:{}",
    spdlog::level::critical,
    {},
    {}};

// The session's account could not be read: refused like another user's
// request, nothing changed.
constexpr px_site no_account_site(const replace_texts& texts) {
  return {"c4fe6501_7a3b_4c9d_bbe6_032ee4393e3d:The account name of the session could not be read",
          texts.not_holder, px_result_code::NO_RIGHT, spdlog::level::err};
}

template <class Kind, replacement R>
constexpr px_site k_no_account = no_account_site(k_texts<Kind, R>);

// The row insert's failure, with its log line where the kind writes one.
template <class Kind, replacement R>
constexpr px_site k_insert_failed{k_texts<Kind, R>.insert_log, k_texts<Kind, R>.insert_failed,
                                  px_result_code::DATABASE_FAILED, k_texts<Kind, R>.insert_log_level};

// Why a held version was not there to replace, from the latest row read
// under the part's lock: the first test it fails, in the order the answers
// have always come.
template <class Kind, replacement R, class Call>
void answerRefusal(Call& call, const typename Kind::all_info& row) {
  static constexpr const replace_texts& texts = k_texts<Kind, R>;
  const auto latest = px_latestState<Kind>(call.conn, row.part_number);
  if (!latest) return void(call.status(px_result_code::FAILED, texts.no_row));
  if (latest->version != row.version) {
    if (!texts.stale_log.empty())
      SPDLOG_ERROR(fmt::runtime(texts.stale_log), row.part_number, latest->version, row.version);
    return void(call.status(px_result_code::NOT_NEWEST, texts.not_newest));
  }
  if (latest->check_status != 'O')
    return void(call.status(px_result_code::NOT_CHECKED_OUT, texts.not_checked_out));
  if (latest->release_status != 'D') return void(call.status(px_result_code::NOT_DESIGN, texts.not_design));
  if (latest->modifier != call.account) return void(call.status(px_result_code::NO_RIGHT, texts.not_holder));
  call.status(px_result_code::FAILED, texts.delete_failed);
}

// Every test runs on the state read after the part's lock, inside the
// transaction that replaces the version: a check-in, update or undo of the
// same part that came first has committed by then, and its outcome is what
// is tested.
template <class Kind, class Request, class Reply, replacement R>
void replace_version(const px_worker& worker) {
  static constexpr const replace_texts& texts = k_texts<Kind, R>;
  px_serve<Request>(worker, px_changeOptions(&k_no_account<Kind, R>), [](px_call<Request>& call) {
    typename Kind::all_info row = call.request.info;
    if (auto ranges = px_checkRanges(row, px_own_key::stored); !ranges) return call.fail(ranges.failure());

    px_transaction transaction(call.conn);
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, row.part_number))
      return void(call.status(px_result_code::FAILED, texts.delete_failed));
    // The version goes only while it is the latest, checked out, in design
    // and the caller's; when nothing went, the latest row says which test
    // refused it.
    pgBind remove(call.conn);
    remove.bind(row.part_number);
    remove.bind(row.version);
    remove.bind(call.account);
    if (remove.execute(px_deleteHeldVersionSql<Kind>()) != PQErrorCode::OK) {
      if (!texts.delete_log.empty())
        SPDLOG_ERROR(fmt::runtime(texts.delete_log), row.part_number, row.version, remove.getErrMsg());
      return void(call.status(px_result_code::FAILED, texts.delete_failed));
    }
    if (remove.getAffectedRows() != 1) return answerRefusal<Kind, R>(call, row);
    setPartAllVersionToOld(call.conn, Kind::tables.type, row.part_number);

    row.release_status = px_part_release_status::DESIGN;
    row.check_status =
        R == replacement::checkin ? px_part_check_status::CHECKED_IN : px_part_check_status::CHECKED_OUT;
    // A row or child row the database refuses is a database failure, for
    // every kind.
    if (auto inserted = work_new::insertPartRow(call.conn, row, call.account, {k_insert_failed<Kind, R>});
        !inserted)
      return call.fail(inserted.failure());
    if (auto written =
            work_new::writeChildRows(call.conn, row, row.part_number, row.version, texts.insert_failed);
        !written)
      return call.fail(written.failure());

    // Read back inside the transaction and encoded before the commit:
    // what is answered is what commits.
    auto stored = px_storedRecord<Kind>(call.conn, row.part_number, row.version);
    if (!stored) {
      SPDLOG_CRITICAL("{}", texts.read_back_log);
      return void(call.status(px_result_code::DATABASE_FAILED, texts.read_back));
    }
    Reply reply;
    reply.info = std::move(*stored);
    if (call.replyOnCommit(reply, transaction) == px_commit_reply::not_committed) {
      SPDLOG_CRITICAL("{}:{}", texts.read_back_log, transaction.errorMessage());
      call.status(px_result_code::DATABASE_FAILED, texts.read_back);
    }
  });
}

}  // namespace

void crqw_checkin_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_mat_kind, mx_CRQW_checkin_mat, mx_WRPC_checkin_mat, replacement::checkin>({s, r, p, c});
}
void crqw_checkin_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_doc_kind, mx_CRQW_checkin_doc, mx_WRPC_checkin_doc, replacement::checkin>({s, r, p, c});
}
void crqw_checkin_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_sup_kind, mx_CRQW_checkin_sup, mx_WRPC_checkin_sup, replacement::checkin>({s, r, p, c});
}
void crqw_update_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_mat_kind, mx_CRQW_update_mat, mx_WRPC_update_mat, replacement::update>({s, r, p, c});
}
void crqw_update_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_doc_kind, mx_CRQW_update_doc, mx_WRPC_update_doc, replacement::update>({s, r, p, c});
}
void crqw_update_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_sup_kind, mx_CRQW_update_sup, mx_WRPC_update_sup, replacement::update>({s, r, p, c});
}

}  // namespace work_modify
