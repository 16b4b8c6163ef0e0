/*
 * Gives up a rejected workflow for its whole business number, and marks a single notification as
 * read. An abandonment runs in one transaction on the caller's connection: it locks and checks the
 * workflow's record, changes the records and adds the abandon row, then passes the transaction and
 * the business number to `end`. The steps share one statement object, so each resets it and binds
 * its own parameters before executing. A step that fails returns before `end` runs, so nothing is
 * committed. The notification path opens no transaction, because one conditional update both tests
 * and marks the row.
 */
#include "server/handlers/px_workflow_abandon.h"

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/handlers/px_workflow_writers.h"
#include "server/runtime/px_request_frame.h"

namespace {

using code = px_result_code;

// An empty first text means that nothing is logged; the caller still gets the second text and the
// code.
constexpr px_site k_not_rejected{
    {},
    "ecca4188_72ac_40f3_9718_b4be217da9a7:Abandon a process that is not in the rejected state",
    code::NOT_REJECTED};
constexpr px_site k_begin_failed{"137b2166_3833_4b2a_a06b_0259938ac9e3:Failed to begin a transaction:{}",
                                 "137b2166_3833_4b2a_a06b_0259938ac9e3:Failed to begin a transaction"};
constexpr px_site k_commit_failed{"6de0a178_e337_41ca_b345_e8a708156aa6:Failed to commit the abandon:{}",
                                  "6de0a178_e337_41ca_b345_e8a708156aa6:Failed to commit the abandon"};
constexpr px_site k_lock_failed{
    "da0364d0_bcb4_4fc0_8495_babf2dfc8b88:Failed to query data from tbl_workflow_record->{}",
    "959b32ed_5b24_486e_8ec0_0fa8dc17ae8e:Failed to query data from tbl_workflow_record"};
constexpr px_site k_not_newest{
    {},
    "d10c6c6a_85d7_4224_aded_a1a01e0438cd:Only the newest workflow of a business number can be abandoned",
    code::FAILED};
// Only the workflow's creator, or a notification's recipient.
constexpr px_site k_not_owner{{}, px_noRightText, code::NO_RIGHT};
// This site and the next word their failure alike; only the ids in front tell whether the update
// by workflow or the one by business number failed.
constexpr px_site k_record_failed{
    "5ef576b7_63e4_4e25_a08d_9582f18f3eb0:Failed to update data int tbl_workflow_record:{}",
    "9a63295f_2391_4dc2_a16c_34913a0cd36c:Failed to update data int tbl_workflow_record"};
constexpr px_site k_business_failed{
    "c53acb17_ed1d_4b51_a9ab_4799cf4b97b2:Failed to update data int tbl_workflow_record:{}",
    "86f642ca_d10a_410e_b57a_af7cea9f1597:Failed to update data int tbl_workflow_record"};
// Logged after the writer's own line.
constexpr px_site k_abandon_row_failed{
    "7b630e1e_ff12_4573_bc28_5afe199fda24:Failed to insert abandon data into tbl_workflow_record",
    "a6472f59_54df_4d7c_b457_8e93036cfc62:Failed to insert abandon data into tbl_workflow_record"};
constexpr px_site k_notification_failed{
    "03412e19_d55c_4915_a780_9e2f98f50266:Failed to update tbl_notification:{}",
    "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification"};
constexpr px_site k_no_notification{"80bb0158_e9cf_47ee_ba9f_b8ba17c67538:Failed to read notification",
                                    "b4bfd75d_e1de_4692_a500_f98263f98a4c:Failed to read notification",
                                    code::NOT_FOUND, spdlog::level::critical};

// Locks the record and checks, under the lock, that it is still rejected,
// that the caller created it and that it is the newest of its business.
px_done check_locked(pgBind& statement, std::int64_t workflow_id, const std::string& user) {
  static const std::string lock_sql =
      "SELECT part_number, audit_result, creator FROM tbl_workflow_record WHERE workflow_id = $1 FOR UPDATE";
  static const std::string newest_sql =
      "SELECT max(workflow_id) FROM tbl_workflow_record WHERE part_number = $1";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(lock_sql) != PQErrorCode::OK) return px_failed(k_lock_failed, statement.getErrMsg());
  // The row count is tested first, since with no row there is no value to read. A missing workflow
  // and one in any state but 'R' get the same refusal.
  if (statement.getResNrow() < 1 || statement.get<char>(0, 1) != 'R') return px_refused(k_not_rejected, {});
  if (statement.get<std::string>(0, 2) != user) return px_refused(k_not_owner, {});
  const std::int64_t business_number = statement.get<std::int64_t>(0, 0);
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(newest_sql) != PQErrorCode::OK)
    return px_failed(k_lock_failed, statement.getErrMsg());
  // max() without grouping gives exactly one row, so no row count is tested. With records 12 and
  // 15 under one business number, a request for 12 reads 15 and is refused, while one for 15 goes
  // on.
  if (statement.get<std::int64_t>(0, 0) != workflow_id) return px_refused(k_not_newest, {});
  return {};
}

// Relies on check_locked having succeeded in the same transaction, because nothing here tests the
// state or the creator again.
px_result<std::int64_t> abandon_records(PGconn* conn, pgBind& statement, std::int64_t workflow_id,
                                        const std::string& user, const std::string& comment) {
  static const std::string record_sql =
      "update tbl_workflow_record set audit_result='A',completion_time=now() where workflow_id=$1 returning "
      "part_number";
  // Has no condition on the old result, so every record of the business number becomes 'A'. Only
  // the record updated before it gets a new completion time: for 12 and 15, both become 'A' and
  // just 15 is stamped.
  static const std::string business_sql =
      "update tbl_workflow_record set audit_result='A' where part_number=$1";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(record_sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return px_failed(k_record_failed, statement.getErrMsg());
  const std::int64_t business_number = statement.get<std::int64_t>(0, 0);
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(business_sql) != PQErrorCode::OK)
    return px_failed(k_business_failed, statement.getErrMsg());
  // Goes through the same connection, so the row belongs to the open transaction and is committed
  // or dropped with the two updates.
  if (px_done row = pl_insertAbandonRow(conn, workflow_id, user, comment); !row)
    return px_after(row.failure(), px_failed(k_abandon_row_failed));
  return business_number;
}

}  // namespace

px_done commitAbandon(px_transaction& transaction, const std::int64_t&) {
  return pl_commit(transaction, k_commit_failed);
}

px_result<std::int64_t> abandonWorkflow(PGconn* conn, std::int64_t workflow_id, const std::string& user,
                                        const std::string& comment, const pl_step_end<std::int64_t>& end) {
  pgBind statement(conn);
  px_transaction transaction(conn);
  if (px_done begun = pl_begin(transaction, k_begin_failed); !begun) return begun.failure();
  if (px_done allowed = check_locked(statement, workflow_id, user); !allowed) return allowed.failure();
  const px_result<std::int64_t> abandoned = abandon_records(conn, statement, workflow_id, user, comment);
  if (!abandoned) return abandoned;
  if (px_done ended = end(transaction, *abandoned); !ended) return ended.failure();
  return abandoned;
}

px_result<std::int64_t> readNotification(PGconn* conn, std::int64_t notification_id,
                                         const std::string& user) {
  // The recipient and unread tests sit in the update itself, so two reads at once cannot both mark
  // the row; a returned row proves that this call did.
  static const std::string read_sql =
      "UPDATE tbl_notification SET is_read = TRUE, read_time = NOW() "
      "WHERE notification_id = $1 AND is_read = FALSE AND user_id = $2 RETURNING notification_id;";
  static const std::string owner_sql = "SELECT user_id FROM tbl_notification WHERE notification_id = $1";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(notification_id));
  statement.bind(user);
  if (statement.execute(read_sql) != PQErrorCode::OK)
    return px_failed(k_notification_failed, statement.getErrMsg());
  if (statement.getResNrow() == 1) return statement.get<std::int64_t>(0, 0);
  // Nothing marked: another user's notification is refused as such.
  statement.reset();
  statement.bind(static_cast<long long>(notification_id));
  if (statement.execute(owner_sql) != PQErrorCode::OK)
    return px_failed(k_notification_failed, statement.getErrMsg());
  if (statement.getResNrow() == 1 && statement.get<std::string>(0, 0) != user)
    return px_refused(k_not_owner, {});
  // Reached when the id does not exist and also when the caller's own notification had been read
  // before.
  return px_failed(k_no_notification);
}
