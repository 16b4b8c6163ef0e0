// The start page of a client: the caller's to-do list (1760), the caller's
// notifications of the last three months (1750) and the account list (430).
#include <string>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/handlers/px_work_query.h"
#include "server/protocol/px_query_messages.h"
#include "server/runtime/px_request_frame.h"

namespace work_query {
namespace {

using code = px_result_code;

// The caller's audits whose result is 'N', oldest first. The inner join supplies the workflow's
// columns and drops an audit without a workflow record. The handler reads columns by position, so
// a change to this select list must be matched by the indexes in its loop; the alias plays no part
// there.
constexpr std::string_view k_audits_sql =
    "SELECT w.part_number, w.workflow_name, w.workflow_id, w.creator AS workflow_creator, "
    "to_char(a.creation_time, 'YYYY-MM-DD HH24:MI:SS OF') FROM tbl_node_audit a JOIN tbl_workflow_record w "
    "ON a.workflow_id = w.workflow_id WHERE a.node_executor = $1 AND a.audit_result = 'N' "
    "ORDER BY a.creation_time ASC";
// Serves two cases: it is the no_connection site of the to-do request as well as the answer when
// the first statement fails.
constexpr px_site k_audits_failed{
    "b0821fed_f90a_4bef_b669_cb2bce1b8749:Failed to query data from tbl_node_audit->{}",
    "c83e1770_088e_42ef_a236_62fbdd178731:Failed to execute sql", code::DATABASE_FAILED};
// The latest submission of each of the caller's business numbers, when it is rejected.
constexpr std::string_view k_rejects_sql =
    "SELECT part_number, workflow_id, workflow_name, creator, creation_time, audit_result FROM "
    "(SELECT DISTINCT ON (part_number) part_number, workflow_id, workflow_name, creator, "
    "to_char(creation_time, 'YYYY-MM-DD HH24:MI:SS TZH:TZM') AS creation_time, audit_result "
    "FROM tbl_workflow_record WHERE creator = $1 ORDER BY part_number, workflow_id DESC) AS latest "
    "WHERE audit_result = 'R' ORDER BY workflow_id DESC";
// Used for the second statement only, so a log line tells which of the two to-do queries failed.
constexpr px_site k_rejects_failed{
    "e87834e2_1274_4876_86da_f6449b3d325d:Failed to query data from tbl_workflow_record->{}",
    "01e883a6_0527_4da6_b1a6_a32cfc2a6767:Failed to execute sql", code::DATABASE_FAILED};

// The three months are counted back from the database's clock, not this server's. Newest come
// first, the reverse of the audit list. The inner join means a notification is returned only while
// its workflow record exists.
constexpr std::string_view k_notifications_sql =
    "SELECT n.notification_id, n.workflow_id, n.is_read, to_char(n.creation_time, 'YYYY-MM-DD HH24:MI:SS "
    "OF'), "
    "to_char(n.read_time, 'YYYY-MM-DD HH24:MI:SS OF'), w.part_number, w.workflow_template_id, "
    "w.workflow_name, "
    "w.creator FROM tbl_notification n JOIN tbl_workflow_record w ON n.workflow_id = w.workflow_id "
    "WHERE n.user_id = $1 AND n.creation_time >= CURRENT_TIMESTAMP - INTERVAL '3 months' "
    "ORDER BY n.creation_time DESC";
// Answers both a missing connection and a failed statement; an empty result has its own site
// below.
constexpr px_site k_notifications_failed{
    "29e845c0_395f_4ae7_a9e2_836d3aa40d9e:Failed to query data from tbl_notification->{}",
    "baffd2fb_05ad_4587_9fbd_6b0cf6794bfc:Failed to execute sql", code::DATABASE_FAILED};
// No rows is answered with NOT_FOUND, not with an empty list, which sets this query apart from the
// to-do and account lists.
constexpr px_site k_notifications_none{
    "2bb3352d_3757_436b_9001_dd55e41bb18e:No data queried  from tbl_notification->{}",
    "9f6a8082_2719_41c9_8cb2_25ed614f98ca:No data queried  from tbl_notification", code::NOT_FOUND,
    spdlog::level::critical};

// Without parameters: sent as plain text, read in text form.
constexpr std::string_view k_accounts_sql =
    "select user_id, account_status, name, position from tbl_employee";
// Answers both a missing connection and a failed statement; there is no site for an empty account
// table.
constexpr px_site k_accounts_failed{
    "ae9107d4_00e5_4bcb_9fe5_88c51c0a2ba2:Failed to query data from tbl_employee->{}",
    "1db1bcd6_e49f_443d_8ced_c4d9ab804e2b:Failed to execute sql", code::DATABASE_FAILED};

}  // namespace

// Two statements on one statement object; the first failure ends the request.
void crqw_query_wfw_todo(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  // The account option goes with the use of call.account below: both statements bind it as $1, so
  // the lists are limited to the caller and not to anything named in the request.
  px_serve<mx_CRQW_workflow_todo>({session, rep, pool, config},
                                  {.account = true, .no_connection = &k_audits_failed}, [](auto& call) {
                                    // Gathers the rows of both statements and is sent only at the
                                    // end. If the second statement fails, the audits already
                                    // collected are dropped and the client gets just the failure.
                                    mx_WRPC_workflow_todo reply;
                                    pgBind rows(call.conn);
                                    rows.bind(call.account);
                                    if (rows.execute(k_audits_sql) != PQErrorCode::OK)
                                      return call.fail(k_audits_failed, rows.getErrMsg());
                                    reply.audits.reserve(rows.getResNrow());
                                    // With no rows the loop is skipped and the audit list stays
                                    // empty, which is still a successful answer.
                                    for (int r = 0; r < rows.getResNrow(); ++r) {
                                      mx_workflow_audit_task task;
                                      task.part_number = rows.get<std::int64_t>(r, 0);
                                      task.workflow_name = rows.get<std::string>(r, 1);
                                      task.workflow_id = rows.get<std::int64_t>(r, 2);
                                      task.workflow_creator = rows.get<std::string>(r, 3);
                                      task.node_creation_time = rows.get<std::string>(r, 4);
                                      // The type is set here and not read from the database; it
                                      // marks the entry as an audit to do, as opposed to a
                                      // rejected submission.
                                      task.type = px_todo_type::AUDIT;
                                      reply.audits.push_back(std::move(task));
                                    }
                                    // The same object runs the next statement, so it is reset and
                                    // the account bound anew as its $1. This must come after the
                                    // loop above, which still reads the first result; the texts
                                    // were taken out as std::string.
                                    rows.reset();
                                    rows.bind(call.account);
                                    // The rejection test sits outside the DISTINCT ON subquery on
                                    // purpose. Say the caller submitted part 7 as workflow 10,
                                    // rejected, and again as workflow 12, not rejected: the
                                    // subquery keeps only 12 and the outer test drops it, so part
                                    // 7 is not listed. Testing inside would bring back the
                                    // outdated workflow 10.
                                    if (rows.execute(k_rejects_sql) != PQErrorCode::OK)
                                      return call.fail(k_rejects_failed, rows.getErrMsg());
                                    // The row count now belongs to the second statement.
                                    reply.rejects.reserve(rows.getResNrow());
                                    for (int r = 0; r < rows.getResNrow(); ++r) {
                                      mx_workflow_reject_task task;
                                      // The column order differs from the audit query: here the
                                      // workflow id is column 1 and the name column 2, there the
                                      // name comes first. Column 5, the audit result, is not read
                                      // because the statement lets only 'R' through.
                                      task.part_number = rows.get<std::int64_t>(r, 0);
                                      task.workflow_id = rows.get<std::int64_t>(r, 1);
                                      task.workflow_name = rows.get<std::string>(r, 2);
                                      task.creator = rows.get<std::string>(r, 3);
                                      // The offset is written differently from the audit times:
                                      // eight hours ahead of UTC reads +08:00 here and +08 there,
                                      // so a parser shared by both lists must accept both forms.
                                      task.creation_time = rows.get<std::string>(r, 4);
                                      task.type = px_todo_type::REJECTED;
                                      reply.rejects.push_back(std::move(task));
                                    }
                                    return call.reply(reply);
                                  });
}

// Runs one statement for the caller's own account and copies its rows in the order the database
// returns them. Reading the list changes nothing: is_read and read_time are reported as stored.
void crqw_query_notification(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  px_serve<mx_CRQW_query_notification>({session, rep, pool, config},
                                       {.account = true, .no_connection = &k_notifications_failed},
                                       [](auto& call) {
                                         pgBind rows(call.conn);
                                         rows.bind(call.account);
                                         if (rows.execute(k_notifications_sql) != PQErrorCode::OK)
                                           return call.fail(k_notifications_failed, rows.getErrMsg());
                                         const int count = rows.getResNrow();
                                         // Checked before the reply is built, so a successful
                                         // reply holds at least one notification.
                                         if (count == 0) return call.none(k_notifications_none);
                                         mx_WRPC_query_notification reply;
                                         reply.items.reserve(count);
                                         for (int r = 0; r < count; ++r) {
                                           mx_notification n;
                                           n.notification_id = rows.get<std::int64_t>(r, 0);
                                           n.workflow_id = rows.get<std::int64_t>(r, 1);
                                           n.is_read = rows.get<bool>(r, 2);
                                           n.creation_time = rows.get<std::string>(r, 3);
                                           // The only column read with getOr: to_char of a NULL
                                           // read_time is itself NULL, so this value can be absent
                                           // where the others are expected to be present.
                                           n.read_time = rows.getOr<std::string>(r, 4);
                                           n.part_number = rows.get<std::int64_t>(r, 5);
                                           // Read as 32 bits, unlike the 64-bit ids around it.
                                           n.workflow_template_id = rows.get<std::int32_t>(r, 6);
                                           n.workflow_name = rows.get<std::string>(r, 7);
                                           n.creator = rows.get<std::string>(r, 8);
                                           reply.items.push_back(std::move(n));
                                         }
                                         return call.reply(reply);
                                       });
}

// Every account, enabled or not; no role is consulted and no password hash
// is selected.
void crqw_query_all_account(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  // No account option is set, since the statement has no parameter and call.account is not used
  // here.
  px_serve<mx_CRQW_query_all_account>({session, rep, pool, config}, {.no_connection = &k_accounts_failed},
                                      [](auto& call) {
                                        pgBind rows(call.conn);
                                        // Executed without a bind, matching the statement's lack
                                        // of a $1.
                                        if (rows.execute(k_accounts_sql) != PQErrorCode::OK)
                                          return call.fail(k_accounts_failed, rows.getErrMsg());
                                        mx_WRPC_query_all_account reply;
                                        reply.accounts.reserve(rows.getResNrow());
                                        // The statement has no ORDER BY, so the accounts come in
                                        // whatever order the database yields; a client that needs
                                        // a fixed order has to sort them. An empty table gives an
                                        // empty list.
                                        for (int r = 0; r < rows.getResNrow(); ++r) {
                                          mx_account_info account;
                                          account.user_id = rows.get<std::string>(r, 0);
                                          account.account_status = rows.get<bool>(r, 1);
                                          account.name = rows.get<std::string>(r, 2);
                                          account.position = rows.get<std::string>(r, 3);
                                          reply.accounts.push_back(std::move(account));
                                        }
                                        return call.reply(reply);
                                      });
}

}  // namespace work_query
