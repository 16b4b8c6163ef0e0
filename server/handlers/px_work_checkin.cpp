// Check-in (1000, 1010, 1020) and update (1100, 1110, 1120): the checked-out
// version is replaced whole by the client's record -- its row and every
// child row deleted and written again in one transaction, under the part's
// lock -- and read back and encoded before the commit for the reply.
#include "server/handlers/px_work_checkin.h"

#include <fmt/format.h>

#include <string>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_change_frame.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_latest_version.h"
#include "server/handlers/px_part_lock.h"
#include "server/handlers/px_part_row.h"
#include "server/handlers/px_record_ranges.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_operation_type.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

namespace work_checkin {
namespace {

// Replaces a checked-out version with the client's record, for three kinds and two operations,
// through the one template replace_version. Kind chooses the tables, record type and statements;
// the replacement value chooses the texts and whether the stored version ends checked in or
// checked out. Control runs in a fixed order: range check, transaction and part lock, conditional
// delete, marking of the other versions, insert of row and child rows, read-back, commit with the
// reply. The conditional delete is what decides whether the caller may replace the version;
// refusal reads the latest row only afterwards, to choose the answer. Each failing step returns
// its px_failure through call.fail before the commit is reached.
enum class replacement { checkin, update };

// The sites of one replacement of one kind, by the step that answers; an
// empty log text writes no line. Where a log line names the part, its first
// "{}" is followed by the rest of the line, formatted by the step:
//   not_newest     "<number>,The newest version is <v>,but the version to updated is <v> "
//   delete_failed  "<number>,version=<v>,errMsg=<the database's message>"
struct replace_texts {
  // Handed to px_latestState by refusal, so it is answered only after a delete that removed
  // nothing.
  px_site no_row;           // the latest row could not be read
  // The detail text is formatted for every kind and replacement, but reaches a log line only where
  // this site has a log text, as in the material update.
  px_site not_newest;       // another version is the latest
  px_site not_checked_out;  // the latest version is checked in
  px_site not_design;       // the latest version is released
  px_site not_holder;       // another user holds the version
  // Serves two cases: a statement error, with the detail above, and k_not_replaced, which takes
  // the same answer without a log line.
  px_site delete_failed;    // the delete statement failed
  // Also answers a failure to mark the other versions old, and lends its reply text to the child
  // rows, so a client sees one answer for all three write steps.
  px_site insert_failed;    // the row insert failed; {}: the database's message
  // Shares its reply with commit_failed in each specialisation; only the log line tells the two
  // apart, by the database message that the commit's text appends.
  px_site read_back;        // the stored record could not be read back
  px_site commit_failed;    // {}: the database's message
};

// Per kind and replacement: every pair has its specialisation.
template <class Kind, replacement R>
extern const replace_texts k_texts;

// Material check-in: the five refusals and the failed delete have empty log texts, so only the
// insert, read-back and commit sites write a line. A failed delete answers FAILED, while the steps
// after it answer DATABASE_FAILED.
template <>
constexpr replace_texts k_texts<px_mat_kind, replacement::checkin>{
    .no_row = {{},
               "3004ff5f_8955_4149_b5dd_93afa88d7b64:Failed to query data from tbl_material",
               px_result_code::FAILED},
    .not_newest = {{},
                   "edae2409_53af_431e_b782_ebf22d362c36:The item version being checked in is not up to date",
                   px_result_code::NOT_NEWEST},
    .not_checked_out = {{},
                        "26a21e7b_0bb6_4dd3_b01f_b79e68475a54:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "c9262a49_898d_44f5_9d42_75d55af12ded:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "bf0e0ffe_cd17_4af0_bd05_adaaf099f11e:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {{},
                      "f07b77c4_5280_4874_bfff_b53aa9223cf5:Failed to delete data from tbl_material",
                      px_result_code::FAILED},
    .insert_failed = {"Failed to insert data into tbl_material:{}",
                      "afaead69_f290_4c55_ae7c_15d32b673a9d:Failed to insert data into tbl_material",
                      px_result_code::DATABASE_FAILED, spdlog::level::err},
    .read_back = {"70146571_5564_46c6_a5fa_ba6d0ab576b5:Failed to query data from tbl_material",
                  "3d86feff_4e28_4d43_b4df_27ab6e071b9e:Failed to query data from tbl_material",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"70146571_5564_46c6_a5fa_ba6d0ab576b5:Failed to query data from tbl_material:{}",
                      "3d86feff_4e28_4d43_b4df_27ab6e071b9e:Failed to query data from tbl_material",
                      px_result_code::DATABASE_FAILED}};
// Document check-in: unlike the other two kinds, the insert site has no log text either, so the
// database's message for a refused row is not logged from this site.
template <>
constexpr replace_texts k_texts<px_doc_kind, replacement::checkin>{
    .no_row = {{},
               "b402b6ca_a207_4672_b20e_a06be9ed89ff:Failed to query data from tbl_document",
               px_result_code::FAILED},
    .not_newest = {{},
                   "196d8266_6567_48be_8c90_e4af32c5ee19:The item version being checked in is not up to date",
                   px_result_code::NOT_NEWEST},
    .not_checked_out = {{},
                        "f877311c_cde0_4622_8ffe_c4adb08f5b51:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "5c7d032b_96d6_467a_922e_9ab0d9b7617e:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "c4a82c44_b9d9_4c64_8ccc_ed7eed70d84c:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {{},
                      "19e3a446_1f42_4462_907a_8520d314a37b:Failed to delete data from tbl_document",
                      px_result_code::FAILED},
    .insert_failed = {{},
                      "a71daf73_3256_42c9_abcf_b80bb6d10f97:Failed to insert data into tbl_document",
                      px_result_code::DATABASE_FAILED},
    .read_back = {"12496f68_290e_4608_9b47_e8cff26a2e2f:Failed to query data from tbl_document",
                  "141bd4e4_d401_4775_bb54_bb8a64255933:Failed to query data from tbl_document",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"12496f68_290e_4608_9b47_e8cff26a2e2f:Failed to query data from tbl_document:{}",
                      "141bd4e4_d401_4775_bb54_bb8a64255933:Failed to query data from tbl_document",
                      px_result_code::DATABASE_FAILED}};
// Supplier check-in: a failed insert is logged at critical, where the material texts use err for
// the same step.
template <>
constexpr replace_texts k_texts<px_sup_kind, replacement::checkin>{
    .no_row = {{},
               "351a72b5_b7e5_438d_8574_6d7df5393e19:Failed to query data from tbl_supplier",
               px_result_code::FAILED},
    .not_newest = {{},
                   "ea81d214_5bf7_4e5b_9725_6f6ffecc7835:The item version being checked in is not up to date",
                   px_result_code::NOT_NEWEST},
    .not_checked_out = {{},
                        "02c5e91c_55ea_4fb3_ae83_9d8ed2d2acd4:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "8388f10e_e0a8_452c_9bfb_e9117468a4f9:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "9db35f33_1d9e_4d7e_85d5_6d53d87328cd:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {{},
                      "35b21ca4_7ea7_44c9_9ff0_660dacfac435:Failed to delete data from tbl_supplier",
                      px_result_code::FAILED},
    .insert_failed = {"ec9840e0_ca05_4445_9865_90b757b76f42:Failed to insert data into tbl_supplier:{}",
                      "e78caafb_d700_44c4_937b_b1f908aa3840:Failed to insert data into tbl_supplier",
                      px_result_code::DATABASE_FAILED, spdlog::level::critical},
    .read_back = {"3d570633_4c99_47b5_9935_a01619984fdb:Failed to query data from tbl_supplier",
                  "8925bca4_241c_4ed0_845e_c6d43a7b23c6:Failed to query data from tbl_supplier",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"3d570633_4c99_47b5_9935_a01619984fdb:Failed to query data from tbl_supplier:{}",
                      "8925bca4_241c_4ed0_845e_c6d43a7b23c6:Failed to query data from tbl_supplier",
                      px_result_code::DATABASE_FAILED}};
// Material update: the only set whose not_newest and delete_failed sites have log texts, so the
// details built by refusal and remove_held_version show up here. For part 42 with latest version
// 1002 and a request for 1001, the line reads "update part number=42,The newest version is
// 1002,but the version to updated is 1001 ".
template <>
constexpr replace_texts k_texts<px_mat_kind, replacement::update>{
    .no_row = {{},
               "5a2e6777_2a31_4ff7_8f14_927afcda58fe:Failed to query data from tbl_material",
               px_result_code::FAILED},
    .not_newest = {"update part number={}",
                   "126a3139_d917_4690_b419_337eae504b69:The item version being updated is not up to date",
                   px_result_code::NOT_NEWEST, spdlog::level::err},
    .not_checked_out = {{},
                        "c1a5658c_3fb0_42c5_b6f0_04c818f275d9:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "c47fc22c_6625_4b46_82dd_fac8c5984c0a:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "9b67d370_9217_4995_94cf_571eec1e6844:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {"Failed to delete data from tbl_material part_number={}",
                      "38feecfb_dd2b_4784_b6d1_2f3c9461e9df:Failed to delete data from tbl_material",
                      px_result_code::FAILED, spdlog::level::err},
    .insert_failed = {"Failed to insert data into tbl_material:{}",
                      "e809ff13_e0f4_4ed5_b0e4_e17129e13f89:Failed to insert data into tbl_material",
                      px_result_code::DATABASE_FAILED, spdlog::level::err},
    .read_back = {"54b44ad1_2ded_4b54_9feb_8cd40a7f56a8:Failed to query data from tbl_material",
                  "571e1031_e519_4167_ba68_e2fac56e04f6:Failed to query data from tbl_material",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"54b44ad1_2ded_4b54_9feb_8cd40a7f56a8:Failed to query data from tbl_material:{}",
                      "571e1031_e519_4167_ba68_e2fac56e04f6:Failed to query data from tbl_material",
                      px_result_code::DATABASE_FAILED}};
// Document update: logs at the same steps as the document check-in, read-back and commit, under
// its own identifiers, so a reply or log line can be traced to the operation it came from.
template <>
constexpr replace_texts k_texts<px_doc_kind, replacement::update>{
    .no_row = {{},
               "9673203c_2fb1_445e_8db3_82fb0a7c5cf3:Failed to query data from tbl_document",
               px_result_code::FAILED},
    .not_newest = {{},
                   "e1914537_8fe8_44c3_9374_e71340654c45:The item version being updated is not up to date",
                   px_result_code::NOT_NEWEST},
    .not_checked_out = {{},
                        "f169570a_0539_4391_b82d_019aaa94aed6:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "f2267801_67e3_4f7d_8e41_b8f57148335e:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "ab3c84c3_a26b_4017_83a0_a620af299fed:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {{},
                      "c2c60bde_34df_4502_ab0d_e58cdd20e2f5:Failed to delete data from tbl_document",
                      px_result_code::FAILED},
    .insert_failed = {{},
                      "d3e9f0dd_b3da_4608_a262_34f28d07f656:Failed to insert data into tbl_document",
                      px_result_code::DATABASE_FAILED},
    .read_back = {"6fca8959_9db4_46e6_bfeb_0596fc24f11e:Failed to query data from tbl_document",
                  "53835e92_0c20_4aa5_abdb_83049a0b11c3:Failed to query data from tbl_document",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"6fca8959_9db4_46e6_bfeb_0596fc24f11e:Failed to query data from tbl_document:{}",
                      "53835e92_0c20_4aa5_abdb_83049a0b11c3:Failed to query data from tbl_document",
                      px_result_code::DATABASE_FAILED}};
// Supplier update: same levels and codes as the supplier check-in, with the insert failure again
// at critical.
template <>
constexpr replace_texts k_texts<px_sup_kind, replacement::update>{
    .no_row = {{},
               "934f5195_db8b_4153_9ecd_2b9843f4a9e3:Failed to query data from tbl_supplier",
               px_result_code::FAILED},
    .not_newest = {{},
                   "c1d00aea_80ec_474d_8dc7_051962616098:The item version being updated is not up to date",
                   px_result_code::NOT_NEWEST},
    .not_checked_out = {{},
                        "3a916c7d_3823_4423_9a22_e1b07b018159:The part is not checked out",
                        px_result_code::NOT_CHECKED_OUT},
    .not_design = {{},
                   "59208bb5_8fe5_4677_bffe_2c2553d1ab67:The part is not design status",
                   px_result_code::NOT_DESIGN},
    .not_holder = {{},
                   "56f3d988_e1a5_4d63_8969_dadbd0e33909:Only the part number that one has checked out by "
                   "themselves can be edited",
                   px_result_code::NO_RIGHT},
    .delete_failed = {{},
                      "f46aea23_bd72_4b59_9910_15d51ebbced2:Failed to delete data from tbl_supplier",
                      px_result_code::FAILED},
    .insert_failed = {"8f7a1306_dc8a_41f8_9cef_0fbfaf6d4fbc:Failed to insert data into tbl_supplier:{}",
                      "1fc84c6f_747c_4cc2_8845_9cf19b8f44a3:Failed to insert data into tbl_supplier",
                      px_result_code::DATABASE_FAILED, spdlog::level::critical},
    .read_back = {"f04f7629_d992_42a4_8b7c_52d657b4e991:Failed to query data from tbl_supplier",
                  "0f42c4e6_bfdc_4f34_96f8_4d088b81f943:Failed to query data from tbl_supplier",
                  px_result_code::DATABASE_FAILED},
    .commit_failed = {"f04f7629_d992_42a4_8b7c_52d657b4e991:Failed to query data from tbl_supplier:{}",
                      "0f42c4e6_bfdc_4f34_96f8_4d088b81f943:Failed to query data from tbl_supplier",
                      px_result_code::DATABASE_FAILED}};

// Nothing was deleted though no test refused, or the transaction or the
// part's lock could not be taken: refused as a failed delete, unlogged.
template <class Kind, replacement R>
constexpr px_site k_not_replaced = px_unlogged(k_texts<Kind, R>.delete_failed);

// The session's account could not be read: refused like another user's
// request, nothing changed.
template <class Kind, replacement R>
constexpr px_site k_no_account{
    "c4fe6501_7a3b_4c9d_bbe6_032ee4393e3d:The account name of the session could not be read",
    k_texts<Kind, R>.not_holder.reply, px_result_code::NO_RIGHT, spdlog::level::err};

// Why a held version was not there to replace, from the latest row read
// under the part's lock: the first test it fails, in the order the answers
// have always come.
template <class Kind, replacement R>
px_failure refusal(PGconn* conn, const typename Kind::all_info& row, const std::string& account) {
  // Runs on the connection that holds the part's lock, in the still open transaction, after a
  // delete that executed but did not remove exactly one row.
  const replace_texts& texts = k_texts<Kind, R>;
  const auto latest = px_latestState<Kind>(conn, row.part_number, texts.no_row);
  if (!latest) return latest.failure();
  // Version comes first because the tests below read the latest row: if that is another version,
  // its states and holder say nothing about the one the client sent.
  if (latest->version != row.version)
    return px_failed(texts.not_newest,
                     fmt::format("{},The newest version is {},but the version to updated is {} ",
                                 row.part_number, latest->version, row.version));
  // 'O' is the state a check-out writes into its new row, and 'D' the release status it writes
  // beside it; a version must still have both to be replaced.
  if (latest->check_status != 'O') return px_failed(texts.not_checked_out);
  if (latest->release_status != 'D') return px_failed(texts.not_design);
  // The modifier column names the holder: the check-out stores the caller's account there. There
  // is no exception for administrators here, unlike in the undo of a check-out.
  if (latest->modifier != account) return px_failed(texts.not_holder);
  // Still a failure although every test passed, so the caller never goes on to insert a second row
  // beside one that was not deleted.
  return px_failed(k_not_replaced<Kind, R>);
}

// Deletes the version only while it is the latest, checked out, in design
// and the caller's; when nothing went, the latest row says which test
// refused it.
template <class Kind, replacement R>
px_done remove_held_version(PGconn* conn, const typename Kind::all_info& row, const std::string& account) {
  // Values are bound by position, so part number, version and account must stay in this order to
  // match the parameters of px_deleteHeldVersionSql.
  pgBind remove(conn);
  remove.bind(row.part_number);
  remove.bind(row.version);
  remove.bind(account);
  // A statement error is kept apart from a delete that matched nothing. After an error PostgreSQL
  // rejects further queries in the transaction, so reading the latest row for a reason would fail
  // too; the database's message is reported instead.
  if (remove.execute(px_deleteHeldVersionSql<Kind>()) != PQErrorCode::OK)
    return px_failed(k_texts<Kind, R>.delete_failed, fmt::format("{},version={},errMsg={}", row.part_number,
                                                                 row.version, remove.getErrMsg()));
  // Zero affected rows is no error to the database, but here it means that a condition of the
  // delete did not hold. Only a count of exactly one lets the replacement go on.
  if (remove.getAffectedRows() != 1) return refusal<Kind, R>(conn, row, account);
  return {};
}

// Every test runs on the state read after the part's lock, inside the
// transaction that replaces the version: a check-in, update or undo of the
// same part that came first has committed by then, and its outcome is what
// is tested.
template <class Kind, class Request, class Reply, replacement R>
void replace_version(const px_worker& worker) {
  // Static, so the lambda below can use it without a capture.
  static constexpr const replace_texts& texts = k_texts<Kind, R>;
  // k_no_account is passed by address, so the frame answers an unreadable account with this kind's
  // and operation's own refusal text. The lambda then works with the connection, request and
  // account held by the call.
  px_serve<Request>(worker, px_changeOptions(&k_no_account<Kind, R>), [](px_call<Request>& call) {
    // A copy, because the two status fields are overwritten before the insert while the request
    // stays as the client sent it.
    typename Kind::all_info row = call.request.info;
    // Done before the transaction starts, so a record with values out of range is refused without
    // taking the part's lock or deleting anything.
    if (auto ranges = px_checkRanges(row, px_own_key::stored); !ranges) return call.fail(ranges.failure());

    // Lives until the lambda returns. Every early return below leaves without a commit, so the
    // delete and any rows already written do not become permanent.
    px_transaction transaction(call.conn);
    // The order matters: the lock is asked for only once the transaction has begun, and a failure
    // of either gives the same answer.
    if (!transaction.begin() || !px_lockPart(call.conn, Kind::tables.type, row.part_number))
      return call.fail(k_not_replaced<Kind, R>);
    // Must come before the insert, which writes a row with the same part number and version; once
    // both existed, a delete by that key could not tell the old row from the new.
    if (const px_done removed = remove_held_version<Kind, R>(call.conn, row, call.account); !removed)
      return call.fail(removed.failure());
    // Comes after the delete and before the insert, so the marking touches only the part's other
    // versions and not the row about to be written. Its failure keeps its cause but is answered as
    // a failed insert.
    if (const px_done marked = px_markAllVersionsOld(call.conn, Kind::tables.type, row.part_number); !marked)
      return call.fail(px_answeredAs(marked.failure(), texts.insert_failed));

    // Both states are set here whatever the client's record holds, so a client cannot release a
    // part or choose its check status through these operations.
    row.release_status = px_part_release_status::DESIGN;
    // The only difference in stored data between the two operations. After a check-in the version
    // is no longer held, and a second check-in of it is refused as not checked out; after an
    // update it is still held, and its holder can update again or check in.
    row.check_status =
        R == replacement::checkin ? px_part_check_status::CHECKED_IN : px_part_check_status::CHECKED_OUT;
    // A row or child row the database refuses is a database failure, for
    // every kind.
    if (auto inserted = work_new::insertPartRow(call.conn, row, call.account, {texts.insert_failed});
        !inserted)
      return call.fail(inserted.failure());
    // Follows the part's row and uses its part number and version as the key, so the child rows
    // belong to the version just stored. Only the reply text is passed on, not the whole site.
    if (auto written =
            work_new::writeChildRows(call.conn, row, row.part_number, row.version, texts.insert_failed.reply);
        !written)
      return call.fail(written.failure());

    // Read back inside the transaction and encoded before the commit:
    // what is answered is what commits.
    auto stored = px_storedRecord<Kind>(call.conn, row.part_number, row.version, texts.read_back);
    // A failed read-back refuses the whole replacement even though the inserts succeeded, since
    // the client would otherwise get no record of what was stored.
    if (!stored) return call.fail(stored.failure());
    Reply reply;
    // Moved rather than copied, as the record can carry all its child rows; stored must not be
    // used after this.
    reply.info = std::move(*stored);
    // The single path that commits. The transaction is handed over so that the reply and the
    // commit are settled together, with commit_failed as the answer if the commit does not go
    // through.
    return call.commitAndReply(transaction, reply, texts.commit_failed);
  });
}

}  // namespace

// The void pointers are the session socket and the request socket, in that order. Both have the
// same type, so the compiler would not notice them swapped.
void crqw_checkin_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  // The braces build the px_worker from the four arguments by position. The request and reply
  // types must belong to the same kind as the first template argument, since their info fields are
  // exchanged with that kind's record.
  replace_version<px_mat_kind, mx_CRQW_checkin_mat, mx_WRPC_checkin_mat, replacement::checkin>({s, r, p, c});
}
void crqw_checkin_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  // Takes the document texts, so a refused row insert is answered without a log line from that
  // site.
  replace_version<px_doc_kind, mx_CRQW_checkin_doc, mx_WRPC_checkin_doc, replacement::checkin>({s, r, p, c});
}
void crqw_checkin_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_sup_kind, mx_CRQW_checkin_sup, mx_WRPC_checkin_sup, replacement::checkin>({s, r, p, c});
}
void crqw_update_mat(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  // The replacement argument is not tied to the message types: with checkin here the code could
  // still compile, but it would end the user's hold and answer with the check-in texts.
  replace_version<px_mat_kind, mx_CRQW_update_mat, mx_WRPC_update_mat, replacement::update>({s, r, p, c});
}
void crqw_update_doc(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  replace_version<px_doc_kind, mx_CRQW_update_doc, mx_WRPC_update_doc, replacement::update>({s, r, p, c});
}
void crqw_update_sup(void* s, void* r, px_bufferPool* p, const px_tenantConfig* c) {
  // Uses the same delete conditions as the supplier check-in, so an update by anyone but the
  // holder is refused before a row is written.
  replace_version<px_sup_kind, mx_CRQW_update_sup, mx_WRPC_update_sup, replacement::update>({s, r, p, c});
}

namespace {

// Pairs each operation code with its handler. The two columns are matched by hand: all six
// handlers have the same signature, so a wrong pairing compiles. A new operation needs a row here
// to appear in handlerRows.
constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_CHECKIN_MAT), &crqw_checkin_mat},
    {code(px_operation_type::CRQW_CHECKIN_DOC), &crqw_checkin_doc},
    {code(px_operation_type::CRQW_CHECKIN_SUP), &crqw_checkin_sup},
    {code(px_operation_type::CRQW_UPDATE_MAT), &crqw_update_mat},
    {code(px_operation_type::CRQW_UPDATE_DOC), &crqw_update_doc},
    {code(px_operation_type::CRQW_UPDATE_SUP), &crqw_update_sup},
};

}  // namespace

// The span refers to a constant array with static storage, so it stays valid for the whole run and
// the caller owns nothing.
std::span<const px_handler_entry> handlerRows() { return k_rows; }

}  // namespace work_checkin
