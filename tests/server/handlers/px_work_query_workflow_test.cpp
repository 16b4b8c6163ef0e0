// Workflow queries, the to-do list, notifications and the account list, run
// in-process on a seeded copy of the schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers/px_work_query.h"
#include "server/protocol/px_query_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::status;
using quorvex_test::unpack;

// Runs the workflow, to-do, notification and account queries on rows the tests insert themselves,
// and compares the typed replies or the status replies. `workflow` and `node` write submissions
// and audit nodes at fixed creation times, so order and time text can be checked exactly; `typed`
// sends a packed header and unpacks the first reply frame. Submissions that share a business
// number are one workflow and its resubmissions, and several replies take just the newest. The
// last test takes SELECT away table by table to reach the failure replies. BIZ is one below OTHER,
// which the ascending order of one list rests on.
constexpr long long BIZ = 1298743594336, OTHER = 1298743594337;

// Holds the harness and the helpers that put rows straight into the tables, past the handlers, so
// a test can start from a state such as an already rejected submission without running an audit.
class WorkflowQueries : public ::testing::Test {
 protected:
  void SetUp() override { QUORVEX_REQUIRE_DATABASE(h_.database()); }

  // A submission created by creator at 06:05:09 UTC plus `minutes`.
  long long workflow(long long business, const std::string& creator, char result, int minutes,
                     int template_id = -1, const std::string& name = "release bolt") {
    // The completion time follows from `result`: 'N' (open) leaves it NULL, anything else sets
    // 2025-03-02 00:00:00 UTC. Give a later submission of the same business number larger
    // `minutes`, as the tests here do, so that time and id agree on which is the latest. Values
    // are pasted into the SQL text, so a name must hold no single quote.
    return std::stoll(h_.exec(
        "INSERT INTO tbl_workflow_record (part_number, workflow_template_id, workflow_template_name, "
        "workflow_template, workflow_name, creator, creation_time, completion_time, audit_result) VALUES (" +
        std::to_string(business) + ", " + std::to_string(template_id) + ", 'release', '{\"a\": 1}', '" +
        name + "', '" + creator + "', TIMESTAMPTZ '2025-03-01 06:05:09+00' + interval '" +
        std::to_string(minutes) + " minutes', " +
        (result == 'N' ? "NULL" : "TIMESTAMPTZ '2025-03-02 00:00:00+00'") + ", '" + std::string(1, result) +
        "') RETURNING workflow_id"));
  }
  void node(long long workflow_id, int node_id, const std::string& executor, char result, int minutes = 0) {
    // An 'N' node gets neither audit time nor comment; any other result is stamped with now() and
    // the comment 'ok'. `minutes` moves only the node's creation time, which the to-do list shows.
    h_.exec(
        "INSERT INTO tbl_node_audit (workflow_id, creation_time, node_id, node_name, node_description, "
        "node_executor, audit_time, audit_result, audit_comment) VALUES (" +
        std::to_string(workflow_id) + ", TIMESTAMPTZ '2025-03-01 06:05:09+00' + interval '" +
        std::to_string(minutes) + " minutes', " + std::to_string(node_id) + ", 'n', 'd', '" + executor +
        "', " + (result == 'N' ? "NULL, 'N', NULL" : "now(), '" + std::string(1, result) + "', 'ok'") + ")");
  }

  // A refusal arrives as a status frame that does not unpack as Reply; the catch then reports its
  // message as a test failure and returns a default Reply, so the test goes on. Callers that index
  // into a list therefore ASSERT its size first.
  template <class Reply>
  Reply typed(const px_any_handler& handler, const std::string& header) {
    const auto frames = h_.call(handler, header);
    try {
      return unpack<Reply>(frames.at(0));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the typed reply: " << quorvex_test::status_of(frames.at(0)).message;
      return {};
    }
  }

  quorvex_test::handler_harness h_;
};

TEST_F(WorkflowQueries, FullRecordOfAResubmittedWorkflow) {
  const px_token token = h_.login("for_test_2", 4);
  // Asked before anything is inserted. A business number without rows gets a typed default record
  // here, whereas the brief query at the end of this test answers code 33 for the same situation.
  EXPECT_EQ(typed<mx_WRPC_query_workflow>(&work_query::crqw_query_workflow, pack(1700u, token, BIZ)).workflow,
            mx_workflow{});  // no rows: the default record

  const long long first = workflow(BIZ, "for_test_1", 'R', 0);
  const long long second = workflow(BIZ, "for_test_1", 'N', 10);
  // The newer submission's nodes go in first, so plain insertion order would not give the list
  // checked below; that order has to come from sorting.
  node(second, 1000, "for_test_1", 'P');
  node(second, 2000, "for_test_3", 'N');
  node(first, 1000, "for_test_1", 'P');
  node(first, 2000, "for_test_3", 'R');
  // The size is stored with the file and the original name with the workflow's row, linked by the
  // hash (64 hex digits, 32 bytes). The reply's file entry has to join both to give notes.txt with
  // size 9.
  h_.exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES ('\\x" +
          std::string(64, 'a') + "', 9, 'txt', 's')");
  h_.exec("INSERT INTO tbl_workflow_file VALUES (" + std::to_string(second) + ", '\\x" +
          std::string(64, 'a') + "', 'notes.txt', 'txt')");

  const mx_workflow w =
      typed<mx_WRPC_query_workflow>(&work_query::crqw_query_workflow, pack(1700u, token, BIZ)).workflow;
  EXPECT_EQ(w.workflow_id, second);
  EXPECT_EQ(w.part_number, BIZ);
  EXPECT_EQ(w.workflow_template, "{\"a\": 1}");
  // 06:05:09 UTC plus 10 minutes is 06:15:09, written eight hours ahead as 14:15:09 +08:00. The
  // NULL completion time of the open submission becomes an empty string.
  EXPECT_EQ(w.creation_time, "2025-03-01 14:15:09 +08:00");
  EXPECT_EQ(w.completion_time, "");
  EXPECT_EQ(w.audit_result, px_workflow_audit_result::OPEN);
  ASSERT_EQ(w.nodes.size(), 4u);  // the older submission's nodes first, each in node order
  EXPECT_EQ(w.nodes[0].workflow_id, first);
  EXPECT_EQ(w.nodes[1].node_id, 2000);
  EXPECT_EQ(w.nodes[2].workflow_id, second);
  // The undecided node 2000 of the second submission: its NULL time and comment must arrive as
  // empty strings, not as a failed reply.
  EXPECT_EQ(w.nodes[3].audit_time, "");
  EXPECT_EQ(w.nodes[3].audit_comment, "");
  EXPECT_EQ(w.nodes[0].audit_comment, "ok");
  ASSERT_EQ(w.files.size(), 1u);
  EXPECT_EQ(w.files[0].original_name, "notes.txt");
  EXPECT_EQ(w.files[0].file_size, 9);

  const auto brief =
      typed<mx_WRPC_query_wfw_brief_info>(&work_query::crqw_query_wfw_brief_info, pack(1710u, token, BIZ));
  EXPECT_EQ(brief.item.workflow_id, second);
  EXPECT_EQ(brief.item.workflow_template_id, -1);
  EXPECT_EQ(brief.item.workflow_template_name, "release");
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_wfw_brief_info, pack(1710u, token, OTHER)),
            status(1710, 33,
                   "0b78e60a_2350_4464_aa27_58bd740d858e:No records were found when query data from "
                   "tbl_workflow_record"));
}

TEST_F(WorkflowQueries, ListsTakeTheLatestSubmissionOfEachBusinessNumber) {
  // a2 replaces a1 under BIZ. b1 is the newest of the three but has the higher business number,
  // which tells the two sort orders apart: ascending by number gives a2, b1, while newest first
  // would give b1, a2.
  const long long a1 = workflow(BIZ, "for_test_1", 'R', 0);
  const long long a2 = workflow(BIZ, "for_test_1", 'R', 1);
  const long long b1 = workflow(OTHER, "for_test_1", 'N', 2, -2, "proto nut");
  node(a1, 2000, "for_test_3", 'R');
  node(a2, 2000, "for_test_4", 'R');
  node(b1, 2000, "for_test_3", 'N', 5);
  const px_token mine = h_.login("for_test_1", 8);
  const auto own = typed<mx_WRPC_query_wfw_mine>(&work_query::crqw_query_wfw_mine, pack(1720u, mine));
  ASSERT_EQ(own.items.size(), 2u);
  EXPECT_EQ(own.items[0].workflow_id, a2);  // ascending by business number
  EXPECT_EQ(own.items[1].workflow_id, b1);

  // for_test_3 audits a node of a1 (not of the latest a2) and of b1.
  const px_token auditor = h_.login("for_test_3", 8);
  const auto audits =
      typed<mx_WRPC_query_wfw_my_audit>(&work_query::crqw_query_wfw_my_audit, pack(1730u, auditor));
  // This list is not cut down to the latest submission: a1 stays although a2 replaced it, and its
  // decided node counts as much as the open one of b1.
  ASSERT_EQ(audits.items.size(), 2u);
  EXPECT_EQ(audits.items[0].workflow_id, b1);  // newest first
  EXPECT_EQ(audits.items[1].workflow_id, a1);

  const auto rejected =
      typed<mx_WRPC_query_wfw_fuzzy>(&work_query::crqw_query_wfw_fuzzy,
                                     pack(1740u, mine, std::string(""), 0, static_cast<std::int8_t>('R')));
  // The empty name and template 0 filter nothing out, as a2 has template -1 and still matches. a1
  // is rejected too, but it is not the latest of BIZ, so one row is left.
  ASSERT_EQ(rejected.items.size(), 1u);
  EXPECT_EQ(rejected.items[0].workflow_id, a2);
  EXPECT_EQ(rejected.items[0].completion_time, "2025-03-02 08:00:00 +08:00");
  // Without audit_result: the running ones; name and template filter.
  const auto running = typed<mx_WRPC_query_wfw_fuzzy>(&work_query::crqw_query_wfw_fuzzy,
                                                      pack(1740u, mine, std::string("NUT")));
  // "NUT" finds "proto nut", so the name is matched within the text and without regard to case.
  ASSERT_EQ(running.items.size(), 1u);
  EXPECT_EQ(running.items[0].workflow_id, b1);
  // a2, the latest of BIZ, has template -1 but is rejected, and the open b1 has template -2. The
  // two filters together leave nothing, which is answered with code 33.
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_wfw_fuzzy,
                          pack(1740u, mine, std::string(""), -1, static_cast<std::int8_t>('N')))
                .code,
            33u);

  // The to-do list: for_test_3's open node; for_test_1's latest rejected submission.
  const auto todo3 = typed<mx_WRPC_workflow_todo>(&work_query::crqw_query_wfw_todo, pack(1760u, auditor));
  // The node on a1 is already decided, so just b1 remains. Its node was created at minute 5:
  // 06:10:09 UTC is 14:10:09 in the reply, and this field ends in +08 where the workflow times end
  // in +08:00.
  ASSERT_EQ(todo3.audits.size(), 1u);
  EXPECT_EQ(todo3.audits[0].workflow_id, b1);
  EXPECT_EQ(todo3.audits[0].node_creation_time, "2025-03-01 14:10:09 +08");
  EXPECT_TRUE(todo3.rejects.empty());
  const auto todo1 = typed<mx_WRPC_workflow_todo>(&work_query::crqw_query_wfw_todo, pack(1760u, mine));
  EXPECT_TRUE(todo1.audits.empty());
  ASSERT_EQ(todo1.rejects.size(), 1u);
  EXPECT_EQ(todo1.rejects[0].workflow_id, a2);
  EXPECT_EQ(todo1.rejects[0].type, px_todo_type::REJECTED);
  // Minute 20 makes this open row the latest of BIZ. a2 keeps its 'R' but no longer decides
  // whether there is something to resubmit.
  workflow(BIZ, "for_test_1", 'N', 20);  // resubmitted: no longer a reject task
  EXPECT_TRUE(
      typed<mx_WRPC_workflow_todo>(&work_query::crqw_query_wfw_todo, pack(1760u, mine)).rejects.empty());
}

TEST_F(WorkflowQueries, NotificationsOfThreeMonthsAndTheAccountList) {
  const px_token me = h_.login("for_test_2", 8);
  // An empty result is code 33 here, not a typed reply without items, so this has to run before
  // the first notification is inserted.
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_notification, pack(1750u, me)),
            status(1750, 33, "9f6a8082_2719_41c9_8cb2_25ed614f98ca:No data queried  from tbl_notification"));
  const long long w = workflow(BIZ, "for_test_1", 'N', 0);
  // One row outside the window and one inside. Neither gives is_read or read_time, and the reply
  // must show the inside one as unread with an empty read time.
  h_.exec("INSERT INTO tbl_notification (workflow_id, user_id, creation_time) VALUES (" + std::to_string(w) +
          ", 'for_test_2', now() - interval '4 months'), (" + std::to_string(w) + ", 'for_test_2', now())");
  h_.exec("INSERT INTO tbl_notification (workflow_id, user_id, is_read, creation_time, read_time) VALUES (" +
          std::to_string(w) + ", 'for_test_2', true, now() - interval '1 day', now())");
  const auto notes = typed<mx_WRPC_query_notification>(&work_query::crqw_query_notification, pack(1750u, me));
  ASSERT_EQ(notes.items.size(), 2u);  // newest first, the old one outside the window
  EXPECT_FALSE(notes.items[0].is_read);
  EXPECT_EQ(notes.items[0].read_time, "");
  EXPECT_TRUE(notes.items[1].is_read);
  EXPECT_NE(notes.items[1].read_time, "");
  // The notification rows hold just the workflow's id; number and name have to come from the
  // workflow record.
  EXPECT_EQ(notes.items[0].part_number, BIZ);
  EXPECT_EQ(notes.items[0].workflow_name, "release bolt");

  // A disabled account stays in the list with its status false. Leaving for_test_5 out would fail
  // the count of seven before the loop looks at the flags.
  h_.exec("UPDATE tbl_employee SET account_status = false WHERE user_id = 'for_test_5'");
  const auto accounts = typed<mx_WRPC_query_all_account>(&work_query::crqw_query_all_account,
                                                         pack(430u, h_.login("for_test_4", 4)));
  ASSERT_EQ(accounts.accounts.size(), 7u);
  for (const mx_account_info& a : accounts.accounts) EXPECT_EQ(a.account_status, a.user_id != "for_test_5");
}

TEST_F(WorkflowQueries, FailedStatementsAnswerTheirSitesCodeAndText) {
  const px_token me = h_.login("for_test_1", 8);
  workflow(BIZ, "for_test_1", 'N', 0);
  // One refused read: the table closed to the tenant's role, the request sent meanwhile, and the
  // full status expected for it.
  struct failure_case {
    const char* table;
    px_any_handler handler;
    std::string header;
    mx_executeInfo expected;
  };
  // Shared by four cases. Request 1730 answers this text although the table closed to it is
  // tbl_node_audit.
  const std::string record = "Failed to query data from tbl_workflow_record";
  const std::vector<failure_case> cases = {
      {"tbl_node_audit", &work_query::crqw_query_workflow, pack(1700u, me, BIZ),
       status(1700, 0, "1881b0af_9465_44a7_bfba_f2556092fd32:Failed to get workflow information")},
      {"tbl_workflow_record", &work_query::crqw_query_wfw_brief_info, pack(1710u, me, BIZ),
       status(1710, 11, "98e2fd79_2a91_4191_b005_887584869c24:" + record)},
      {"tbl_workflow_record", &work_query::crqw_query_wfw_mine, pack(1720u, me),
       status(1720, 11, "156a3ce2_8ee2_4267_8a55_d20f42ff1700:" + record)},
      {"tbl_node_audit", &work_query::crqw_query_wfw_my_audit, pack(1730u, me),
       status(1730, 11, "9def10f8_6036_4c2d_933c_715c8214aa0b:" + record)},
      {"tbl_workflow_record", &work_query::crqw_query_wfw_fuzzy, pack(1740u, me),
       status(1740, 11, "ae737d85_91a9_474f_a3d6_bfd5d2eeaa2a:" + record)},
      {"tbl_notification", &work_query::crqw_query_notification, pack(1750u, me),
       status(1750, 11, "baffd2fb_05ad_4587_9fbd_6b0cf6794bfc:Failed to execute sql")},
      {"tbl_node_audit", &work_query::crqw_query_wfw_todo, pack(1760u, me),
       status(1760, 11, "c83e1770_088e_42ef_a236_62fbdd178731:Failed to execute sql")},
      {"tbl_employee", &work_query::crqw_query_all_account, pack(430u, me),
       status(430, 11, "1db1bcd6_e49f_443d_8ced_c4d9ab804e2b:Failed to execute sql")},
  };
  for (const failure_case& c : cases) {
    // The privilege is given back within the same pass, so that each failure comes from its own
    // table and not from an earlier case. The check between is an EXPECT, so a mismatch still
    // reaches the GRANT.
    h_.exec(std::string("REVOKE SELECT ON ") + c.table + " FROM qv_harness_tenant");
    EXPECT_EQ(h_.callStatus(c.handler, c.header), c.expected) << c.table;
    h_.exec(std::string("GRANT SELECT ON ") + c.table + " TO qv_harness_tenant");
  }
  // The rejected-workflow statement fails after the pending audits succeeded.
  h_.exec("REVOKE SELECT ON tbl_workflow_record FROM qv_harness_tenant");
  // PostgreSQL lets a role read just the columns granted to it. These four are enough for the
  // pending audits, while the statement for the rejected ones needs at least one more, so the
  // reply carries 01e883a6 and not the c83e1770 of the first statement.
  h_.exec(
      "GRANT SELECT (workflow_id, part_number, workflow_name, creator) ON tbl_workflow_record TO "
      "qv_harness_tenant");
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_wfw_todo, pack(1760u, me)),
            status(1760, 11, "01e883a6_0527_4da6_b1a6_a32cfc2a6767:Failed to execute sql"));
}

}  // namespace
