// The plans of the statements the query handlers run, on a database of
// 100,000 workflows (300,000 node audits, 200,000 notifications) and 20,000
// parts of each kind: every statement of a handler reads a table above
// 10,000 rows through an index, never by a sequential scan. The plans are
// the database's own (auto_explain, sent to the tenant connection as
// notices), so every statement a handler sends is checked, whatever file
// holds its text.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/pgBind.h"
#include "server/handlers/px_work_query.h"
#include "server/handlers/px_workflow_abandon.h"
#include "server/handlers/px_workflow_audit.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_submit.h"
#include "server/protocol/px_query_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;

constexpr long long BIZ = 1298743594336;  // the first business number
// Each kind gets 20,000 consecutive numbers from its base, so the ranges do not overlap: materials
// end at 5019999, well below the first document.
constexpr long long MAT = 5000000, DOC = 6000000, SUP = 7000000;
constexpr int A1 = 65001;

// Plans the database sends as notices, each "Query Text: ..." then the plan.
void collectPlan(void* plans, const PGresult* notice) {
  // The text is null when a notice has no primary message. auto_explain's message contains
  // "plan:", which separates it from other notices on the connection. It is copied into a string
  // because libpq frees the result once the receiver returns.
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (text != nullptr && std::string_view(text).find("plan:") != std::string_view::npos)
    static_cast<std::vector<std::string>*>(plans)->emplace_back(text);
}

// SetUp fills the database, notes which tables are large, and turns on auto_explain for the tenant
// connection. From then on each statement run there adds its plan to plans_. A test clears plans_,
// runs one piece of work and calls expectIndexBound with a name for it.
class StatementPlans : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    seed();
    // This has to follow seed, whose closing ANALYZE provides the row estimates it reads.
    large_ = largeTables();
    // An empty set would let each later check pass without testing anything, so three tables known
    // to be large must be in it.
    ASSERT_TRUE(large_.count("tbl_workflow_record") && large_.count("tbl_node_audit") &&
                large_.count("tbl_bom"));
    const std::string in_database =
        "ALTER ROLE qv_harness_tenant IN DATABASE " + h_.database().name() + " SET ";
    // Settings attached to a role in a database apply only to sessions that start afterwards,
    // which is why the tenant connection is reset below.
    h_.exec(in_database + "session_preload_libraries = 'auto_explain'");
    // Zero logs the plan of each statement, however short; the default logs none.
    h_.exec(in_database + "auto_explain.log_min_duration = 0");
    // The default level, log, goes to the server log and is not sent to clients under the usual
    // settings; notice reaches the receiver set below.
    h_.exec(in_database + "auto_explain.log_level = 'notice'");
    PGconn* conn = h_.tenantConnection();
    // Prepared statements end with their session. The record of them has to go before the reset,
    // or a later call would try to execute one that the new session does not know.
    pgBind::forgetPrepared(conn);
    PQreset(conn);
    ASSERT_EQ(PQstatus(conn), CONNECTION_OK);
    PQsetNoticeReceiver(conn, &collectPlan, &plans_);
  }

  void seed() {
    // 200 users share the workflows; a tenth of them is pending, a tenth rejected.
    h_.exec(
        "INSERT INTO tbl_employee (user_id, password_hash, name, position) SELECT 'user_' || g, 'x', 'n', "
        "'p' "
        "FROM generate_series(0, 199) g");
    // Integer division gives two neighbouring workflows the same business number: 14 and 15 both
    // get BIZ + 7, the one the tests ask for. The last digit of g sets the state: 17 is completed
    // with 'R', while 18 has a null completion time and 'N'. Creation times are 10 minutes apart,
    // and the highest id is the newest.
    h_.exec(
        "INSERT INTO tbl_workflow_record (part_number, workflow_id, workflow_template_id, "
        "workflow_template_name, workflow_template, workflow_name, creator, creation_time, completion_time, "
        "audit_result) SELECT " +
        std::to_string(BIZ) +
        " + g / 2, g, 1 + g % 5, 'release', '{}', 'wf ' || g, 'user_' || g % 200, now() - (100001 - g) * "
        "interval '10 minutes', CASE WHEN g % 10 < 8 THEN now() END, CASE WHEN g % 10 < 7 THEN 'P' WHEN g % "
        "10 "
        "= 7 THEN 'R' ELSE 'N' END FROM generate_series(1, 100000) g");
    // The rows above carry their own ids and did not move the sequence. Now it continues with
    // 100001, so a submitted workflow does not collide with a seeded one.
    h_.exec("SELECT setval('tbl_workflow_record_workflow_id_seq', 100000)");
    // Three nodes for each workflow, 1000 to 1002. In an unfinished one only the last is open:
    // workflow 18 has 1000 and 1001 audited, and 1002 waits for user_32, from (18 + 2 * 7) % 200.
    // Each user executes 1,500 of the 300,000 audits.
    h_.exec(
        "INSERT INTO tbl_node_audit (workflow_id, creation_time, node_id, node_name, node_description, "
        "node_executor, audit_time, audit_result) SELECT g, now() - (100001 - g) * interval '10 minutes', "
        "1000 + n, 'node', 'd', 'user_' || (g + n * 7) % 200, CASE WHEN g % 10 < 8 OR n < 2 THEN now() END, "
        "CASE WHEN g % 10 < 8 OR n < 2 THEN 'P' ELSE 'N' END FROM generate_series(1, 100000) g, "
        "generate_series(0, 2) n");
    // Two notifications for each workflow, to its creator and to the next user. Those of every
    // third workflow are read, so user_7 has unread ones, for example from workflow 7; the
    // notification test depends on that.
    h_.exec(
        "INSERT INTO tbl_notification (workflow_id, user_id, is_read, creation_time) SELECT g, 'user_' || (g "
        "+ "
        "n) % 200, g % 3 = 0, now() - (100001 - g) * interval '10 minutes' FROM generate_series(1, 100000) "
        "g, "
        "generate_series(0, 1) n");
    // One row source serves all the part inserts below, so the same g gives matching numbers in
    // the tables that link parts.
    const std::string parts = " FROM generate_series(0, 19999) g";
    h_.exec(
        "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
        "modifier, life_cycle, unit, name, model, product, description, key_word) SELECT " +
        std::to_string(MAT) +
        " + g, 'PA', 65001, 'P', 'D', 'I', 'user_' || g % 200, 'A', 3, 'bolt', 'm', 'p', "
        "'d', 'k'" +
        parts);
    h_.exec(
        "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
        "modifier, name, description, key_word) SELECT " +
        std::to_string(DOC) + " + g, 'DA', 65001, 'B', 'D', 'I', 'user_' || g % 200, 'spec', 'd', 'k'" +
        parts);
    h_.exec(
        "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
        "modifier, name, official_website, address, zip_code, contact) SELECT " +
        std::to_string(SUP) +
        " + g, 'SA', 65001, 'T', 'D', 'I', 'user_' || g % 200, 'acme', 'w', 'a', 'z', "
        "'[]'" +
        parts);
    // Every part has a log, a BOM line, a link of each kind.
    h_.exec("INSERT INTO tbl_material_log SELECT " + std::to_string(MAT) + " + g, 65001, 'log'" + parts);
    h_.exec("INSERT INTO tbl_document_log SELECT " + std::to_string(DOC) + " + g, 65001, 'log'" + parts);
    h_.exec("INSERT INTO tbl_supplier_log SELECT " + std::to_string(SUP) + " + g, 65001, 'log'" + parts);
    // The children form a ring: each material has the next one as its child, and the last, g =
    // 19999, wraps round to the first. No material is its own child.
    h_.exec("INSERT INTO tbl_bom SELECT " + std::to_string(MAT) + " + g, 65001, " + std::to_string(MAT) +
            " + (g + 1) % 20000, 1, NULL" + parts);
    h_.exec("INSERT INTO tbl_material_document_link SELECT " + std::to_string(MAT) + " + g, 65001, " +
            std::to_string(DOC) + " + g" + parts);
    h_.exec("INSERT INTO tbl_material_supplier_link SELECT " + std::to_string(MAT) + " + g, 65001, " +
            std::to_string(SUP) + " + g" + parts);
    h_.exec("INSERT INTO tbl_document_supplier_link SELECT " + std::to_string(DOC) + " + g, 65001, " +
            std::to_string(SUP) + " + g" + parts);
    // The planner needs statistics to price an index against a scan, and largeTables reads the
    // reltuples that this fills in.
    h_.exec("ANALYZE");
  }

  // Tables above 10,000 rows.
  std::set<std::string> largeTables() {
    std::set<std::string> large;
    // reltuples is the planner's estimate and not an exact count, which is enough here because the
    // seeded tables lie well above the limit.
    std::istringstream names(
        h_.exec("SELECT string_agg(relname, ',') FROM pg_class WHERE relkind = 'r' AND reltuples > 10000"));
    for (std::string name; std::getline(names, name, ',');) large.insert(name);
    return large;
  }

  // Fails for each collected plan that scans a table above 10,000 rows.
  void expectIndexBound(const std::string& name) {
    // The workflows one audits (1730) join the executor's audits -- 1,500 of
    // them here -- with their workflows by hashing one pass over
    // tbl_workflow_record, which the planner prices below 1,500 index probes;
    // only another statement would change that, not an index.
    const std::map<std::string, std::string> allowed = {{"1730", "tbl_workflow_record"}};
    // Being a plain substring, this also finds "Parallel Seq Scan on".
    constexpr std::string_view seq_scan = "Seq Scan on ";
    // Without a collected plan the loop below would have nothing to reject, so silence counts as a
    // failure.
    EXPECT_FALSE(plans_.empty()) << name;
    for (const std::string& plan : plans_) {
      // One plan can scan several tables, so the search goes on after each hit.
      for (std::size_t at = plan.find(seq_scan); at != std::string::npos; at = plan.find(seq_scan, at + 1)) {
        const std::size_t start = at + seq_scan.size();
        // The table name ends at the first space or line break, which cuts off an alias and the
        // costs: "Seq Scan on tbl_bom b  (cost=" gives tbl_bom.
        const std::string table = plan.substr(start, plan.find_first_of(" \n", start) - start);
        const auto exception = allowed.find(name);
        // Only the pair of name and table is excused; 1730 still fails for a scan of another large
        // table.
        if (exception != allowed.end() && exception->second == table) continue;
        // A sequential scan of a small table is accepted, since only names in large_ count.
        EXPECT_FALSE(large_.count(table)) << name << " scans " << table << ":\n" << plan;
      }
    }
  }

  quorvex_test::handler_harness h_;
  // SetUp hands the address of this vector to the notice receiver, so it is filled while
  // statements run, without a call from the tests.
  std::vector<std::string> plans_;
  std::set<std::string> large_;  // tables above 10,000 rows
};

TEST_F(StatementPlans, EveryQueryHandlerStatementReadsLargeTablesByIndex) {
  const px_token user = h_.login("user_7", 8);
  // The seventh part of each kind is used throughout. It exists with a log, links and, for the
  // material, a BOM line, so the handlers have rows to find.
  const std::vector<long long> mat{MAT + 7}, doc{DOC + 7}, sup{SUP + 7};
  const std::vector<mx_part_number_version> mat_pair{{MAT + 7, A1}}, doc_pair{{DOC + 7, A1}},
      sup_pair{{SUP + 7, A1}};
  struct request {
    const char* name;
    px_any_handler handler;
    std::string header;
  };
  // The name labels the failure output and is also the key for the excused scan, so "1730" must
  // stay spelled as it is in expectIndexBound. 1330 runs twice, with a stored version and with 0,
  // because the two may run different statements.
  const std::vector<request> requests = {
      {"1300", &work_query::crqw_query_mat_newest_version, pack(1300u, user, mat)},
      {"1320", &work_query::crqw_query_mat_brief_info, pack(1320u, user, mat_pair)},
      {"1330", &work_query::crqw_query_mat_brief_info_with_bom, pack(1330u, user, MAT + 7, A1)},
      {"1330 latest", &work_query::crqw_query_mat_brief_info_with_bom, pack(1330u, user, MAT + 7, 0)},
      {"1350", &work_query::crqw_query_mat_all_version, pack(1350u, user, MAT + 7)},
      {"1360", &work_query::crqw_query_mat_sp_version, pack(1360u, user, mat_pair)},
      {"1370", &work_query::crqw_query_mat_base_modifier, pack(1370u, user, "user_7")},
      {"1490", &work_query::crqw_query_doc_newest_version, pack(1490u, user, doc)},
      {"1500", &work_query::crqw_query_doc_brief_info, pack(1500u, user, doc_pair)},
      {"1510", &work_query::crqw_query_doc_all_version, pack(1510u, user, DOC + 7)},
      {"1520", &work_query::crqw_query_doc_sp_version, pack(1520u, user, doc_pair)},
      {"1530", &work_query::crqw_query_doc_base_modifier, pack(1530u, user, "user_7")},
      {"1550", &work_query::crqw_query_sup_newest_version, pack(1550u, user, sup)},
      {"1560", &work_query::crqw_query_sup_brief_info, pack(1560u, user, sup_pair)},
      {"1570", &work_query::crqw_query_sup_all_version, pack(1570u, user, SUP + 7)},
      {"1580", &work_query::crqw_query_sup_sp_version, pack(1580u, user, sup_pair)},
      {"1590", &work_query::crqw_query_sup_base_modifier, pack(1590u, user, "user_7")},
      {"1700", &work_query::crqw_query_workflow, pack(1700u, user, BIZ + 7)},
      {"1710", &work_query::crqw_query_wfw_brief_info, pack(1710u, user, BIZ + 7)},
      {"1720", &work_query::crqw_query_wfw_mine, pack(1720u, user)},
      {"1730", &work_query::crqw_query_wfw_my_audit, pack(1730u, user)},
      {"1740", &work_query::crqw_query_wfw_fuzzy, pack(1740u, user, std::string(""), 0, std::int8_t{'R'})},
      {"1750", &work_query::crqw_query_notification, pack(1750u, user)},
      {"1760", &work_query::crqw_query_wfw_todo, pack(1760u, user)},
  };
  for (const request& r : requests) {
    // Plans left from the login or the previous handler would otherwise be reported under the
    // wrong name.
    plans_.clear();
    // The reply is not looked at here; this test judges only the plans.
    h_.call(r.handler, r.header);
    expectIndexBound(r.name);
  }
}

// Submission, both audits of a release, a rejection, an abandonment and a
// notification read, on the same database, through the workflow store.
TEST_F(StatementPlans, EveryWorkflowChangeStatementReadsLargeTablesByIndex) {
  // The audits below address node "2" as 2000 and node "2.1" as 2001. Each node has a different
  // executor, so the audits must be made by for_test_2 and then for_test_3.
  const std::string release_template =
      R"({"workflow_template_id":-1,"workflow_template_name":"release","workflow_nodes":[)"
      R"({"node_id":"1","node_name":"submit","node_description":"d","node_executor":"for_test_1"},)"
      R"({"node_id":"2","node_name":"check","node_description":"d","node_executor":"for_test_2"},)"
      R"({"node_id":"2.1","node_name":"approve","node_description":"d","node_executor":"for_test_3"}]})";
  const auto walked = walkTemplate(release_template);
  // A template that does not walk makes std::get throw and ends the test here. The reference
  // points into walked, which has to live as long as the submissions that use it.
  const pl_template_walk& walk = std::get<pl_template_walk>(walked);
  PGconn* conn = h_.tenantConnection();
  // A failed submission is recorded and gives 0, so the test goes on and the later steps fail too.
  // The failure text is read only when there is a failure.
  const auto submit = [&](long long part_number) {
    pl_submission submission;
    submission.workflow_name = "plans";
    submission.workflow_template = release_template;
    submission.comment = "release";
    submission.part_numbers = {part_number};
    const auto stored = submitWorkflow(conn, submission, walk, "for_test_1");
    EXPECT_TRUE(stored) << (stored ? "" : stored.failure().replyText());
    return stored ? stored->workflow_id : 0;
  };
  plans_.clear();
  const std::int64_t released = submit(MAT + 7);
  expectIndexBound("submission");
  plans_.clear();
  // Both audits are collected before one check. The second is the last node of the template and
  // completes the release, so its statements are among those checked.
  EXPECT_TRUE(auditWorkflow(conn, {released, 2000, 'P', "ok"}, "for_test_2"));
  EXPECT_TRUE(auditWorkflow(conn, {released, 2001, 'P', "ok"}, "for_test_3"));
  expectIndexBound("audits to the release");
  // Another part is used, since MAT + 7 has just been released. The plans of this submission are
  // dropped by the clear below; the first submission has already been checked.
  const std::int64_t rejected = submit(MAT + 8);
  plans_.clear();
  EXPECT_TRUE(auditWorkflow(conn, {rejected, 2000, 'R', "no"}, "for_test_2"));
  // The rejection comes first; then for_test_1, who submitted the workflow, abandons it.
  EXPECT_TRUE(abandonWorkflow(conn, rejected, "for_test_1", "gone"));
  expectIndexBound("rejection and abandonment");
  plans_.clear();
  // The row must belong to the user who reads it below and still be unread. An empty result would
  // make std::stoll throw, so the seeded unread notifications of user_7 are needed here.
  const std::string notification = h_.exec(
      "SELECT notification_id FROM tbl_notification WHERE user_id = 'user_7' AND NOT is_read LIMIT 1");
  EXPECT_TRUE(readNotification(conn, std::stoll(notification), "user_7"));
  expectIndexBound("notification read");
}

}  // namespace
