#include "server/handlers/px_workflow_abandon.h"

#include <spdlog/spdlog.h>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_workflow_writers.h"

namespace {

constexpr const char* not_rejected_text =
    "ecca4188_72ac_40f3_9718_b4be217da9a7:Abandon a process that is not in the rejected state";
constexpr const char* begin_failure_text =
    "137b2166_3833_4b2a_a06b_0259938ac9e3:Failed to begin a transaction";
constexpr const char* commit_failure_text =
    "6de0a178_e337_41ca_b345_e8a708156aa6:Failed to commit the abandon";
constexpr const char* lock_log =
    "da0364d0_bcb4_4fc0_8495_babf2dfc8b88:Failed to query data from tbl_workflow_record->{}";
constexpr const char* lock_reply =
    "959b32ed_5b24_486e_8ec0_0fa8dc17ae8e:Failed to query data from tbl_workflow_record";
constexpr const char* not_newest_text =
    "d10c6c6a_85d7_4224_aded_a1a01e0438cd:Only the newest workflow of a business number can be abandoned";

// Whether the workflow is rejected, outside any transaction.
pl_outcome<bool> is_rejected(pgBind& statement, std::int64_t workflow_id) {
  static const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM tbl_workflow_record WHERE workflow_id =$1 AND audit_result = 'R') AS "
      "is_pending;";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "e91faddd_c70a_478e_806d_fcc0722d34cf:Failed to query data from tbl_workflow_record:{}",
        "1823f3c5_f0e7_4fd6_a095_f7cc9e69da1b:Failed to query data from tbl_workflow_record", statement);
  return statement.get<bool>(0, 0);
}

// Locks the record and checks, under the lock, that it is still rejected,
// that the caller created it and that it is the newest of its business.
std::optional<pl_refusal> check_locked(pgBind& statement, std::int64_t workflow_id, const std::string& user) {
  static const std::string lock_sql =
      "SELECT part_number, audit_result, creator FROM tbl_workflow_record WHERE workflow_id = $1 FOR UPDATE";
  static const std::string newest_sql =
      "SELECT max(workflow_id) FROM tbl_workflow_record WHERE part_number = $1";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(lock_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, lock_log, lock_reply, statement);
  if (statement.getResNrow() < 1 || statement.get<char>(0, 1) != 'R')
    return pl_refusal{px_result_code::NOT_REJECTED, not_rejected_text};
  if (statement.get<std::string>(0, 2) != user) return pl_refusal{px_result_code::NO_RIGHT, pl_no_right_text};
  const std::int64_t business_number = statement.get<std::int64_t>(0, 0);
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(newest_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, lock_log, lock_reply, statement);
  if (statement.get<std::int64_t>(0, 0) != workflow_id)
    return pl_refusal{px_result_code::FAILED, not_newest_text};
  return std::nullopt;
}

pl_outcome<std::int64_t> abandon_records(PGconn* conn, pgBind& statement, std::int64_t workflow_id,
                                         const std::string& user, const std::string& comment) {
  static const std::string record_sql =
      "update tbl_workflow_record set audit_result='A',completion_time=now() where workflow_id=$1 returning "
      "part_number";
  static const std::string business_sql =
      "update tbl_workflow_record set audit_result='A' where part_number=$1";
  statement.reset();
  statement.bind(static_cast<long long>(workflow_id));
  if (statement.execute(record_sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "5ef576b7_63e4_4e25_a08d_9582f18f3eb0:Failed to update data int tbl_workflow_record:{}",
        "9a63295f_2391_4dc2_a16c_34913a0cd36c:Failed to update data int tbl_workflow_record", statement);
  const std::int64_t business_number = statement.get<std::int64_t>(0, 0);
  statement.reset();
  statement.bind(static_cast<long long>(business_number));
  if (statement.execute(business_sql) != PQErrorCode::OK)
    return failedStatement(
        px_result_code::DATABASE_FAILED,
        "c53acb17_ed1d_4b51_a9ab_4799cf4b97b2:Failed to update data int tbl_workflow_record:{}",
        "86f642ca_d10a_410e_b57a_af7cea9f1597:Failed to update data int tbl_workflow_record", statement);
  if (!work_new::insert_abandon_record_into_tbl_node_audit(conn, workflow_id, user, comment)) {
    SPDLOG_CRITICAL(
        "7b630e1e_ff12_4573_bc28_5afe199fda24:Failed to insert abandon data into tbl_workflow_record");
    return pl_refusal{
        px_result_code::DATABASE_FAILED,
        "a6472f59_54df_4d7c_b457_8e93036cfc62:Failed to insert abandon data into tbl_workflow_record"};
  }
  return business_number;
}

}  // namespace

pl_outcome<std::int64_t> abandonWorkflow(PGconn* conn, std::int64_t workflow_id, const std::string& user,
                                         const std::string& comment) {
  pgBind statement(conn);
  auto rejected = is_rejected(statement, workflow_id);
  if (auto* refused = refusalOf(rejected)) return *refused;
  if (!std::get<bool>(rejected)) return pl_refusal{px_result_code::NOT_REJECTED, not_rejected_text};
  px_transaction transaction(conn);
  if (auto refused = beginWork(transaction, begin_failure_text)) return *refused;
  if (auto refused = check_locked(statement, workflow_id, user)) return *refused;
  auto abandoned = abandon_records(conn, statement, workflow_id, user, comment);
  if (refusalOf(abandoned)) return abandoned;
  if (auto refused = commitWork(transaction, commit_failure_text)) return *refused;
  return abandoned;
}

pl_outcome<std::int64_t> readNotification(PGconn* conn, std::int64_t notification_id,
                                          const std::string& user) {
  static const std::string read_sql =
      "UPDATE tbl_notification SET is_read = TRUE, read_time = NOW() "
      "WHERE notification_id = $1 AND is_read = FALSE AND user_id = $2 RETURNING notification_id;";
  static const std::string owner_sql = "SELECT user_id FROM tbl_notification WHERE notification_id = $1";
  pgBind statement(conn);
  statement.bind(static_cast<long long>(notification_id));
  statement.bind(user);
  const char* update_log = "03412e19_d55c_4915_a780_9e2f98f50266:Failed to update tbl_notification:{}";
  const char* update_reply = "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification";
  if (statement.execute(read_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, update_log, update_reply, statement);
  if (statement.getResNrow() == 1) return statement.get<std::int64_t>(0, 0);
  // Nothing marked: another user's notification is refused as such.
  statement.reset();
  statement.bind(static_cast<long long>(notification_id));
  if (statement.execute(owner_sql) != PQErrorCode::OK)
    return failedStatement(px_result_code::DATABASE_FAILED, update_log, update_reply, statement);
  if (statement.getResNrow() == 1 && statement.get<std::string>(0, 0) != user)
    return pl_refusal{px_result_code::NO_RIGHT, pl_no_right_text};
  SPDLOG_CRITICAL("80bb0158_e9cf_47ee_ba9f_b8ba17c67538:Failed to read notification");
  return pl_refusal{px_result_code::NOT_FOUND,
                    "b4bfd75d_e1de_4692_a500_f98263f98a4c:Failed to read notification"};
}
