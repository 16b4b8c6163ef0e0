// Workflow queries: the full record of a business number (1700, read by
// getWorkflowInfo of px_work_query_workflow.h), one business number's latest submission
// (1710), the caller's own workflows (1720), the workflows in which the
// caller audits a node (1730) and the search (1740).
#include <string>
#include <string_view>
#include <vector>

#include "server/core/pgBind.h"
#include "server/handlers/px_work_query.h"
#include "server/handlers/px_workflow_outcome.h"
#include "server/protocol/px_query_messages.h"
#include "server/runtime/px_request_frame.h"

namespace work_query {
namespace {

using code = px_result_code;

// Expands by joining adjacent string literals, so `column` has to be a literal itself, and each
// statement built from it is one compile-time string. It yields text such as "2024-05-01 08:30:00
// +02:00", so the client receives formatted text rather than a timestamp. to_char of a null time
// is null.
#define QV_WF_TIME(column) "to_char(" column ", 'YYYY-MM-DD HH24:MI:SS TZH:TZM')"
// The short columns of a workflow record, in read order.
#define QV_WF_SHORT(a)                                                                              \
  a "part_number, " a "workflow_id, " a "workflow_template_id, " a "workflow_template_name, " a     \
    "workflow_name, " a "creator, " QV_WF_TIME(a "creation_time") " AS creation_time, " QV_WF_TIME( \
        a "completion_time") " AS completion_time, "

// Serves two cases: it is the answer when the tenant has no connection, and it supplies the reply
// when getWorkflowInfo fails. The log text is left empty because the reader's own sites carry the
// log texts.
constexpr px_site k_workflow_failed{
    {}, "1881b0af_9465_44a7_bfba_f2556092fd32:Failed to get workflow information", code::FAILED};

// The descending order puts the newest submission in row 0, the only row the handler reads. There
// is no LIMIT, so older submissions are fetched too and ignored.
constexpr std::string_view k_brief_sql = "SELECT " QV_WF_SHORT("") "audit_result FROM tbl_workflow_record "
                                                                  "WHERE part_number=$1 ORDER BY workflow_id DESC";
// The first text is for the log, with {} standing for the database's message; the second is the
// reply, which leaves that message out. The wording is otherwise the same, but the leading ids
// differ, so a log line and a reply can be told apart.
constexpr px_site k_brief_failed{
    "f457ae3e_a20a_4a8a_b956_5db36c20df3c:Failed to query data from tbl_workflow_record->{}",
    "98e2fd79_2a91_4191_b005_887584869c24:Failed to query data from tbl_workflow_record",
    code::DATABASE_FAILED};
constexpr px_site k_brief_none{
    "b2bdcd5a_d998_40ea_a6ee_2be04f836e35:No records were found when query data from tbl_workflow_record",
    "0b78e60a_2350_4464_aa27_58bd740d858e:No records were found when query data from tbl_workflow_record",
    code::NOT_FOUND};

// DISTINCT ON keeps the first row of each part_number in sort order, so workflow_id DESC makes
// that the newest. PostgreSQL requires part_number to lead the ORDER BY, hence a list sorted by
// number and not by age. The creator filter runs before the choice: if A submitted workflow 5 and
// B later submitted 9 for the same number, A still gets 5.
constexpr std::string_view k_mine_sql = "SELECT DISTINCT ON (part_number) " QV_WF_SHORT(
    "") "audit_result FROM tbl_workflow_record WHERE creator = $1 ORDER BY part_number, workflow_id DESC;";
constexpr px_site k_mine_failed{
    "b512ef98_2e85_42fa_a1a6_59f5d0e1a5ce:Failed to query data from tbl_workflow_record->{}",
    "156a3ce2_8ee2_4267_8a55_d20f42ff1700:Failed to query data from tbl_workflow_record",
    code::DATABASE_FAILED};
// A caller who has created no workflow gets this NOT_FOUND answer, not a reply with an empty list.
constexpr px_site k_mine_none{
    "5ccea6a9_b1b4_4ca1_ae61_b95707b326bc:No records were found when query data from tbl_workflow_record",
    "82aed536_e6c0_41d1_9226_2fa708412691:No records were found when query data from tbl_workflow_record",
    code::NOT_FOUND};

// The join gives one row per node the caller executes, so two nodes in workflow 7 would list it
// twice; DISTINCT ON reduces them to one row per business number. That row is the newest workflow
// in which the caller has a node, which need not be the newest of the number. The outer SELECT
// exists only to sort newest first, since the inner order must begin with part_number.
constexpr std::string_view k_my_audit_sql =
    "SELECT * FROM (SELECT DISTINCT ON (w.part_number) " QV_WF_SHORT(
        "w.") "w.audit_result AS workflow_audit_result FROM tbl_workflow_record w INNER JOIN tbl_node_audit n ON "
              "w.workflow_id = n.workflow_id WHERE n.node_executor = $1 ORDER BY w.part_number, w.workflow_id "
              "DESC) AS latest ORDER BY workflow_id DESC";
constexpr px_site k_my_audit_failed{
    "66da5bf9_3816_4759_bf49_3b3c35cea890:Failed to query data from tbl_workflow_record->{}",
    "9def10f8_6036_4c2d_933c_715c8214aa0b:Failed to query data from tbl_workflow_record",
    code::DATABASE_FAILED};
constexpr px_site k_my_audit_none{
    "f73c8acd_b9bc_4464_a443_688418f309a9:No records were found when query data from tbl_workflow_record",
    "21be21e1_da72_409a_9d5b_b0bbcf6ccdbb:No records were found when query data from tbl_workflow_record",
    code::NOT_FOUND};

// The newest submission of each number is chosen first and filtered afterwards. If workflow 4 has
// result 'N' and workflow 8 of the same number has another, a search for 'N' does not return the
// number. Moving the conditions into the inner SELECT would bring back the outdated workflow 4. A
// null $2 or $3 switches its condition off, and the casts give those parameters a type in the IS
// NULL tests.
constexpr std::string_view k_fuzzy_sql =
    "SELECT * FROM (SELECT DISTINCT ON (part_number) " QV_WF_SHORT(
        "") "audit_result FROM tbl_workflow_record ORDER BY part_number, workflow_id DESC) AS latest "
            "WHERE (audit_result = $1::CHAR(1)) AND ($2::INT IS NULL OR workflow_template_id = $2) AND "
            "($3::TEXT IS NULL OR workflow_name ILIKE $3) ORDER BY workflow_id DESC";
constexpr px_site k_fuzzy_failed{
    "dffe10f6_18c8_44d3_9f0b_ddb67ea63909:Failed to query data from tbl_workflow_record->{}",
    "ae737d85_91a9_474f_a3d6_bfd5d2eeaa2a:Failed to query data from tbl_workflow_record",
    code::DATABASE_FAILED};
constexpr px_site k_fuzzy_none{
    "b873ec57_2f81_45d8_9f5b_b1e4ea7d4621:No records were found when query data from tbl_workflow_record",
    "5eec743d_e91d_45bb_bfbd_bf6056140d03:No records were found when query data from tbl_workflow_record",
    code::NOT_FOUND};

#undef QV_WF_SHORT
#undef QV_WF_TIME

// Kept as a char, not as the enumerator, because letterOr passes it to getOr<char> as the
// fallback.
constexpr char k_open = static_cast<char>(px_workflow_audit_result::OPEN);

// Reads a one-letter column and casts it to the enum whose values are those letters. The cast does
// no check, so a letter without an enumerator is passed on as it is.
template <class Enum>
Enum letterOr(const pgBind& row, int r, int c, char fallback) {
  return static_cast<Enum>(row.getOr<char>(r, c, fallback));
}

// Reads by position, so QV_WF_SHORT must keep columns 0 to 7 in this order and each statement must
// put the audit result right after them, as column 8. Column names play no part: k_my_audit_sql
// renames the last one and is read the same way. A column added to the macro shifts the ones
// behind it and needs a change here too.
mx_wfw_brief_info readShort(const pgBind& row, int r) {
  mx_wfw_brief_info b;
  b.part_number = row.get<std::int64_t>(r, 0);
  b.workflow_id = row.get<std::int64_t>(r, 1);
  b.workflow_template_id = row.get<std::int32_t>(r, 2);
  b.workflow_template_name = row.get<std::string>(r, 3);
  b.workflow_name = row.get<std::string>(r, 4);
  b.creator = row.get<std::string>(r, 5);
  b.creation_time = row.get<std::string>(r, 6);
  // Read with getOr, unlike the creation time, since a workflow may have no completion time to
  // format.
  b.completion_time = row.getOr<std::string>(r, 7);
  b.audit_result = letterOr<px_workflow_audit_result>(row, r, 8, k_open);
  return b;
}

}  // namespace

void crqw_query_workflow(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  px_serve<mx_CRQW_query_workflow>(
      {session, rep, pool, config}, {.no_connection = &k_workflow_failed}, [](auto& call) {
        px_result<mx_workflow> workflow = getWorkflowInfo(call.conn, call.request.part_number);
        // The reader's failure has no reply text, so it is answered under k_workflow_failed. A
        // number without workflows is no failure here: the reply then carries the preset record,
        // where the brief query answers NOT_FOUND.
        if (!workflow) return call.fail(px_answeredAs(workflow.failure(), k_workflow_failed));
        mx_WRPC_query_workflow reply;
        reply.workflow = std::move(*workflow);
        return call.reply(reply);
      });
}

void crqw_query_wfw_brief_info(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  px_serve<mx_CRQW_query_wfw_brief_info>(
      {session, rep, pool, config}, {.no_connection = &k_brief_failed}, [](auto& call) {
        pgBind rows(call.conn);
        rows.bind(call.request.part_number);
        if (rows.execute(k_brief_sql) != PQErrorCode::OK) return call.fail(k_brief_failed, rows.getErrMsg());
        // Must come before readShort, which reads row 0 without testing that it exists.
        if (rows.getResNrow() == 0) return call.none(k_brief_none);
        mx_WRPC_query_wfw_brief_info reply;
        reply.item = readShort(rows, 0);  // the highest workflow id: the latest submission
        return call.reply(reply);
      });
}

namespace {

// The list queries share one body; the reply record is the operation's.
template <class Request, class Reply, class Bind>
void serveShortList(const px_worker& worker, Request preset, const px_frame_options& options,
                    std::string_view sql, const px_site& failed, const px_site& none, Bind bind) {
  // Captures by reference, so the statement, the sites and `bind` must stay alive until px_serve
  // has run the body.
  px_serve(worker, std::move(preset), options, [&](auto& call) {
    pgBind rows(call.conn);
    // Fills the still empty parameter list, so the order of the bind calls inside the callback
    // decides which value becomes $1, $2 and $3.
    bind(rows, call);
    if (rows.execute(sql) != PQErrorCode::OK) return call.fail(failed, rows.getErrMsg());
    const int count = rows.getResNrow();
    if (count == 0) return call.none(none);
    Reply reply;
    reply.items.reserve(count);
    for (int r = 0; r < count; ++r) reply.items.push_back(readShort(rows, r));
    return call.reply(reply);
  });
}

}  // namespace

// $1 is the account the frame supplies, not a request field, so the request cannot ask for another
// user's list. The empty braces are a default request, as this operation needs no preset.
void crqw_query_wfw_mine(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  serveShortList<mx_CRQW_query_wfw_mine, mx_WRPC_query_wfw_mine>(
      {session, rep, pool, config}, {}, {.account = true, .no_connection = &k_mine_failed}, k_mine_sql,
      k_mine_failed, k_mine_none, [](pgBind& rows, auto& call) { rows.bind(call.account); });
}

// The account is compared with node_executor here, not with the creator, so the caller's own
// workflows appear only if the caller also executes one of their nodes.
void crqw_query_wfw_my_audit(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  serveShortList<mx_CRQW_query_wfw_my_audit, mx_WRPC_query_wfw_my_audit>(
      {session, rep, pool, config}, {}, {.account = true, .no_connection = &k_my_audit_failed},
      k_my_audit_sql, k_my_audit_failed, k_my_audit_none,
      [](pgBind& rows, auto& call) { rows.bind(call.account); });
}

// An omitted audit_result searches the running workflows ('N'); template id 0
// and an empty name do not filter.
void crqw_query_wfw_fuzzy(void* session, void* rep, px_bufferPool* pool, const px_tenantConfig* config) {
  mx_CRQW_query_wfw_fuzzy preset;
  preset.audit_result = px_workflow_audit_result::OPEN;
  serveShortList<mx_CRQW_query_wfw_fuzzy, mx_WRPC_query_wfw_fuzzy>(
      {session, rep, pool, config}, preset, {.no_connection = &k_fuzzy_failed}, k_fuzzy_sql, k_fuzzy_failed,
      k_fuzzy_none, [](pgBind& rows, auto& call) {
        const auto& request = call.request;
        // Sent as a single character to match $1::CHAR(1). This condition has no null case, so a
        // search is always for exactly one result letter.
        rows.bind(static_cast<char>(request.audit_result));
        // Both branches bind exactly one value; skipping the bind for 0 would move the name into
        // $2. The null carries the int4 type to agree with $2::INT.
        if (request.workflow_template_id == 0)
          rows.bindNull(pg_binary::kInt4Oid);
        else
          rows.bind(request.workflow_template_id);
        // A name "pump" becomes "%pump%" and, through ILIKE, also finds "New Pump A". A % or _
        // typed in the name still works as a wildcard.
        if (request.workflow_name.empty())
          rows.bindNull(pg_binary::kTextOid);
        else
          rows.bind("%" + request.workflow_name + "%");
      });
}

}  // namespace work_query
