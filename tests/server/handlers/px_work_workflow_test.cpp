// The workflow handlers in-process, as a worker runs them: a statement that
// the database refuses (a revoked privilege of the tenant's role) answers the
// site's code and text, and nothing of the request is stored; templates that
// nobody could end, part numbers outside their type and replies too large
// for a send slot are refused with nothing stored; a workflow whose part got
// another latest version meanwhile can still be rejected and abandoned.
#include "server/handlers/px_work_workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/handlers/px_work_checkout.h"
#include "server/handlers/px_work_new.h"
#include "server/protocol/px_change_messages.h"
#include "server/protocol/px_creation_messages.h"
#include "server/runtime/px_request_frame.h"
#include "tests/server/runtime/log_capture.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;
using quorvex_test::status;

// Sends create, resubmit, audit, abandon and read-notification requests through the harness and
// checks the reply, the log lines and the rows left behind. The fixture seeds part 42 and logs in
// a submitter and an approver; its helpers bring a workflow to the open or rejected state a
// request needs. A refusal is checked by taking `snapshot` just before the request and comparing
// it afterwards, and `versions` shows what happened to a part's rows. One parameterised suite
// takes a single privilege away per case, and the later tests cover refusals by rule. An accepted
// request is answered with its own code plus one, a refused one with its own code.
constexpr std::uint64_t k_create = 560, k_resubmit = 570, k_audit = 960, k_abandon = 970, k_read = 1130;

// `nodes` is finished JSON, objects joined by commas; an empty string gives an empty node array,
// which one of the refusal cases uses.
std::string template_json(int id, const std::string& nodes) {
  return R"({"workflow_template_id":)" + std::to_string(id) +
         R"(,"workflow_template_name":"t","workflow_nodes":[)" + nodes + "]}";
}
// Node ids are text such as "2" or "2.1". Once stored they are numbers: node "2" is audited as
// 2000 in the requests below.
std::string node(const char* id, const char* executor) {
  return std::string(R"({"node_id":")") + id +
         R"(","node_name":"n","node_description":"d","node_executor":")" + executor + R"("})";
}
// Node 1 belongs to the submitter, for_test_1, so two steps are left to audit: 2 by for_test_2,
// then 3 by for_test_3. Passing step 2 therefore opens another step and does not end the workflow.
const std::string k_two_steps =
    node("1", "for_test_1") + "," + node("2", "for_test_2") + "," + node("3", "for_test_3");

// The operation code of a reply frame.
std::uint64_t op_of(const std::string& frame) {
  // Takes the first element of the frame's array, so the frame must be a non-empty array. The
  // whole read is one expression because the unpacked handle that owns the objects is a temporary
  // and ends with the statement.
  return msgpack::unpack(frame.data(), frame.size()).get().via.array.ptr[0].as<std::uint64_t>();
}

// `what` is a privilege with its table, such as "INSERT ON tbl_node_audit".
std::string revoke(const std::string& what) { return "REVOKE " + what + " FROM qv_harness_tenant"; }

// One row of the failure table. `op` both picks the branch that builds the request and is the code
// expected in the reply. `name` is more than a label: the test compares it to vary the request for
// some cases.
struct workflow_case {
  const char* name;
  const char* privilege;  // revoked after the fixture is set up
  std::uint64_t op;
  std::uint64_t code;
  const char* text;
  // The lines the request logs, in order: level letter and the line's
  // identifier (each failure is logged once, by the handler that answers it).
  std::vector<std::string> logged;
};

// "<level letter> <identifier>" of each log line from the `first`th on.
std::vector<std::string> logged_since(const quorvex_test::log_capture& logs, std::size_t first) {
  std::vector<std::string> ids;
  const std::vector<std::string> lines = logs.lines();
  for (std::size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // The identifier stands between the first "] " and the next colon, and the level is the first
    // character: a line that starts with C and goes on "] ab12:Failed" gives "C ab12". Lines
    // without that bracket do not fit this parsing.
    const std::size_t text = line.find("] ") + 2;
    ids.push_back(line.substr(0, 1) + " " + line.substr(text, line.find(':', text) - text));
  }
  return ids;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `workflow_case`. Without it a failing case would be printed as raw bytes.
void PrintTo(const workflow_case& c, std::ostream* out) { *out << c.name; }

// Seeds what the workflow requests need and offers ways to submit, to reach a rejected workflow
// and to read back the stored state. Both test groups build on it, the parameterised cases and the
// single tests.
class WorkflowHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    engineer_ = h_.login("for_test_1", 8);
    approver_ = h_.login("for_test_2", 8);
    // Part 42 starts as version 65003, in design (D) and checked in (I). is_latest is not given,
    // yet the row counts as the latest: `versions(42)` reads 65003DIL, the value later tests
    // compare with.
    h_.exec(
        "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
        "modifier, "
        "life_cycle, unit, name, model, product, description, key_word) VALUES (42, 'AB', 65003, 'P', 'D', "
        "'I', "
        "'admin', 'A', 1, 'n', 'm', 'p', 'd', 'k')");
    // The hash is 64 times '1', the same that the "file" case puts in its request, so that request
    // refers to a stored file.
    h_.exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES ('\\x" +
            std::string(64, '1') + "', 10, 'pdf', 'store')");
  }

  std::string create_request(int template_id, std::vector<std::int64_t> parts,
                             std::vector<mx_wfw_as_file_info> files = {}) const {
    return pack(k_create, engineer_, std::string("wf"), template_json(template_id, k_two_steps),
                std::string("go"), parts, files);
  }
  // A stored workflow (a plain approval) and its id.
  long long stored_workflow() {
    // Template 5 with no parts leaves part 42 untouched, so the caller can still submit it. The
    // new id is read as the highest one, which holds because nothing else creates workflows in
    // between.
    const auto frames = h_.call(&work_workflow::crqw_create_workflow, create_request(5, {}));
    EXPECT_EQ(quorvex_test::unpack<mx_WRPC_new_workflow>(frames.at(0)).op,
              px_operation_type::WRPC_CREATE_WFW);
    return std::stoll(h_.exec("SELECT max(workflow_id) FROM tbl_workflow_record"));
  }
  std::string rows(const char* table) { return h_.exec(std::string("SELECT count(*) FROM ") + table); }
  // Row counts and states of everything a workflow request writes.
  std::string snapshot() {
    // The two strings of results catch what counts miss: a node that went from N to P leaves the
    // number of rows as it was but changes its letter. They are ordered by id, so two snapshots of
    // the same state are equal.
    return rows("tbl_workflow_record") + "/" + rows("tbl_node_audit") + "/" + rows("tbl_notification") + "/" +
           rows("tbl_material") + "/" +
           h_.exec("SELECT string_agg(audit_result, '' ORDER BY audit_id) FROM tbl_node_audit") + "/" +
           h_.exec("SELECT string_agg(audit_result, '' ORDER BY workflow_id) FROM tbl_workflow_record");
  }

  // A rejected plain approval of engineer_; its business number.
  long long rejected_business() {
    const long long wf = stored_workflow();
    // The rejection is written by SQL, so the audit handler takes no part and the node rows stay
    // as creation left them. Call this before revoking a privilege, since the creation itself goes
    // through a handler.
    h_.exec(
        "UPDATE tbl_workflow_record SET audit_result = 'R', completion_time = now() WHERE workflow_id = " +
        std::to_string(wf));
    return std::stoll(
        h_.exec("SELECT part_number FROM tbl_workflow_record WHERE workflow_id = " + std::to_string(wf)));
  }
  // Creation of one template, or its resubmission under business number bn.
  std::vector<std::string> submit(std::uint64_t op, const std::string& json, std::vector<std::int64_t> parts,
                                  long long bn = 0) {
    // Creation ignores `bn`, and any other code is sent as a resubmission. The two headers differ
    // in layout: creation has the workflow name before the template, resubmission the business
    // number before it and one more text after it.
    if (op == k_create)
      return h_.call(&work_workflow::crqw_create_workflow,
                     pack(k_create, engineer_, std::string("wf"), json, std::string("go"), parts,
                          std::vector<mx_wfw_as_file_info>{}));
    return h_.call(&work_workflow::crqw_resubmit_workflow,
                   pack(k_resubmit, engineer_, bn, json, std::string("again"), std::string("go"), parts,
                        std::vector<mx_wfw_as_file_info>{}));
  }
  // "version state check latest" of every row of a material, by version.
  std::string versions(long long pn) {
    // For example "65003DI,65004UIL": 65003 in design, checked in and no longer the latest, then
    // 65004 under review, checked in and the latest.
    return h_.exec(
        "SELECT string_agg(version || release_status || check_status || CASE WHEN is_latest THEN 'L' ELSE '' "
        "END, ',' ORDER BY version) FROM tbl_material WHERE part_number = " +
        std::to_string(pn));
  }

  handler_harness h_;
  // for_test_1 and for_test_2, the executors of nodes 1 and 2 in the templates used here: the
  // first submits and abandons, the second decides step 2.
  px_token engineer_, approver_;
};

// Adds the case parameter to the fixture; GoogleTest builds a new fixture object, with new logins
// and seed rows, for each case.
class WorkflowHandlers : public WorkflowHandlerTest, public ::testing::WithParamInterface<workflow_case> {};

TEST_P(WorkflowHandlers, AFailedStatementAnswersItsSiteAndStoresNothing) {
  const workflow_case& c = GetParam();
  mx_wfw_as_file_info file;
  file.hash = px_BLAKE2bHash(std::string(64, '1'));
  file.original_name = "minutes.pdf";
  file.extend_name = "pdf";
  std::string header;
  const px_any_handler* handler = nullptr;
  // `handler` points at one of these, so they have to be objects that outlive the branch that
  // picks one.
  static const px_any_handler create = &work_workflow::crqw_create_workflow,
                              resubmit = &work_workflow::crqw_resubmit_workflow,
                              audit = &work_workflow::crqw_audit_workflow,
                              abandon = &work_workflow::crqw_abandon_workflow,
                              read = &work_workflow::crqw_read_notification;
  // Four names are compared below: "readback revise", "file", "reject close" and "completion
  // notification". Renaming one of them in the table without changing it here would quietly send a
  // different request.
  const std::string name = c.name;
  if (c.op == k_create) {
    handler = &create;
    // Both read-back cases fail on the same read and log the same line; the template id, -3 or -1,
    // decides which of two sites answers, and so which identifier the reply carries.
    const int id = name == "readback revise" ? -3 : -1;
    // Only the "file" case attaches a file. Without one the insert into tbl_workflow_file, whose
    // privilege that case removes, would not be reached.
    header =
        create_request(id, {42}, name == "file" ? std::vector{file} : std::vector<mx_wfw_as_file_info>{});
  } else if (c.op == k_resubmit) {
    handler = &resubmit;
    // A resubmission needs a rejected workflow under its business number. Part 42 is still free,
    // because the helper's approval lists no parts.
    const long long bn = rejected_business();
    header = pack(k_resubmit, engineer_, bn, template_json(-1, k_two_steps), std::string("again"),
                  std::string(""), std::vector<std::int64_t>{42}, std::vector<mx_wfw_as_file_info>{});
  } else if (c.op == k_audit) {
    handler = &audit;
    const long long wf = stored_workflow();
    const int node_id = 2000;
    // Rejecting is what runs the DELETE on the node rows that "reject close" forbids; a pass
    // reaches the update, the next step or the completion.
    const char decision = name == "reject close" ? 'R' : 'P';
    if (name == "completion notification") {
      // Cuts the stored template down to nodes 1 and 2, so that passing step 2 ends the workflow
      // and reaches the completion notification. With step 3 still there the pass would open that
      // step, which is what "next step" covers.
      h_.exec("UPDATE tbl_workflow_record SET workflow_template = '" +
              template_json(5, node("1", "for_test_1") + "," + node("2", "for_test_2")) +
              "' WHERE workflow_id = " + std::to_string(wf));
    }
    header = pack(k_audit, approver_, std::string("ok"), wf, node_id, decision);
  } else if (c.op == k_abandon) {
    handler = &abandon;
    const long long wf = stored_workflow();
    // The workflow is put into the rejected state first, the one from which the last fixture test
    // abandons too.
    h_.exec(
        "UPDATE tbl_workflow_record SET audit_result = 'R', completion_time = now() WHERE workflow_id = " +
        std::to_string(wf));
    header = pack(k_abandon, engineer_, std::string("bye"), wf);
  } else {
    handler = &read;
    const long long wf = stored_workflow();
    // The notification is addressed to for_test_2, the account behind `approver_`, who then marks
    // it as read.
    const std::string id = h_.exec("INSERT INTO tbl_notification (workflow_id, user_id) VALUES (" +
                                   std::to_string(wf) + ", 'for_test_2') RETURNING notification_id");
    header = pack(k_read, approver_, std::stoll(id));
  }
  const std::string before = snapshot();
  // Revoked after the fixture work, which needs some of the same privileges: with INSERT on
  // tbl_workflow_record gone, for example, `stored_workflow` could not create anything. The log
  // position is taken last, so the lines of the preparation are not counted.
  h_.exec(revoke(c.privilege));
  const std::size_t first_line = h_.logs().lines().size();
  EXPECT_EQ(h_.callStatus(*handler, header), status(c.op, c.code, c.text));
  EXPECT_EQ(logged_since(h_.logs(), first_line), c.logged);
  // The read-back comes before the commit too: a failed one stores nothing.
  EXPECT_EQ(snapshot(), before);
}

// One privilege can serve several sites: INSERT on tbl_node_audit fails a creation, an audit and
// an abandonment, each with its own identifier. In these rows the reply's identifier differs from
// the logged ones, so a new case needs both. The read-back rows expect code 0, the others 11, and
// two rows expect two log lines in the given order.
INSTANTIATE_TEST_SUITE_P(
    Sites, WorkflowHandlers,
    ::testing::Values(
        workflow_case{"record",
                      "INSERT ON tbl_workflow_record",
                      k_create,
                      11,
                      "373f0e72_bf81_4399_bd47_322370085634:Failed to insert data into tbl_workflow_record",
                      {"C 141b23b8_c252_4637_8ae4_7618044c25e4"}},
        workflow_case{"submitter",
                      "INSERT ON tbl_node_audit",
                      k_create,
                      11,
                      "bb5252ce_4638_49db_bd16_5fff2d18c0ba:Failed to insert data into tbl_node_audit",
                      {"C 277cc9d0_b9e5_43e9_bf3e_82f7cb9e9f36"}},
        workflow_case{"file",
                      "INSERT ON tbl_workflow_file",
                      k_create,
                      11,
                      "1c92fe91_accc_48c2_91d7_ba890c5f877f:Failed to insert data into tbl_workflow_file",
                      {"C 61a4f169_98aa_45da_a811_712c0090e9cc"}},
        workflow_case{
            "affected",
            "INSERT ON tbl_workflow_affected_material",
            k_create,
            11,
            "c32d9be7_1a04_467a_bd77_bc68cf96bc51:Failed to insert data into tbl_workflow_affected_material",
            {"C b374e60f_05d4_47c3_8dc4_77cba027a2bd"}},
        workflow_case{"readback other",
                      "SELECT ON tbl_workflow_file",
                      k_create,
                      0,
                      "a5c6fdde_008f_42de_bcbd_2edef10f8cec:Failed to get workflow information",
                      {"C 0db5da99_aebe_40f4_8494_bd502ccf6c3e"}},
        workflow_case{"readback revise",
                      "SELECT ON tbl_workflow_file",
                      k_create,
                      0,
                      "2f21fefc_c3fe_46ba_a4d1_a3754cf21471:Failed to get workflow information",
                      {"C 0db5da99_aebe_40f4_8494_bd502ccf6c3e"}},
        workflow_case{"resubmitted record",
                      "INSERT ON tbl_workflow_record",
                      k_resubmit,
                      11,
                      "d2259d29_138e_4686_acb7_62a3469bffc9:Failed to insert data into tbl_workflow_record",
                      {"C 98e20ed7_def0_4a5e_9e00_082d748e65bd"}},
        workflow_case{"pass update",
                      "UPDATE ON tbl_node_audit",
                      k_audit,
                      11,
                      "45e5077f_99f9_4cfc_b7b7_7952c6ef72a9:Failed to update data in tbl_node_audit",
                      {"C 368d5ac4_14cf_4eb5_a7f0_34a772207cc0"}},
        workflow_case{"reject close",
                      "DELETE ON tbl_node_audit",
                      k_audit,
                      11,
                      "d2122106_786a_4bf0_8ddd_d4bc6365067b:Failed to update data in tbl_node_audit",
                      {"C 594f5e76_44c8_4570_97c0_91ecdae68e7a"}},
        workflow_case{"next step",
                      "INSERT ON tbl_node_audit",
                      k_audit,
                      11,
                      "c560621d_6110_430b_8eac_60ccbf6a40e9:Failed to insert data into tbl_node_audit",
                      {"C 6c261557_cee8_437a_91f7_4ae3872a0aa6"}},
        workflow_case{"completion notification",
                      "INSERT ON tbl_notification",
                      k_audit,
                      11,
                      "c6d2c39b_1093_40ca_a49a_4218dfa954ec:Failed to insert data into tbl_notification",
                      {"W b8555603_807c_4a97_993f_3b61cd5782d4", "C 72bdf656_1ee1_4870_b851_f69ef834c204"}},
        workflow_case{
            "abandon row",
            "INSERT ON tbl_node_audit",
            k_abandon,
            11,
            "a6472f59_54df_4d7c_b457_8e93036cfc62:Failed to insert abandon data into tbl_workflow_record",
            {"C 646a4cc5_7d2d_4f65_9271_6d18c3d58cb9", "C 7b630e1e_ff12_4573_bc28_5afe199fda24"}},
        workflow_case{"read",
                      "UPDATE ON tbl_notification",
                      k_read,
                      11,
                      "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification",
                      {"C 03412e19_d55c_4915_a780_9e2f98f50266"}}),
    [](const auto& info) {
      std::string name = info.param.name;
      // GoogleTest accepts letters, digits and underscores in these names, so "pass update"
      // becomes "pass_update". Two cases whose names come out equal would clash.
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

constexpr const char* k_unusable =
    "b40a3e2c_f3bc_456c_88f5_0a153c100f1e:The workflow template cannot be used: ";
// Expected for four of the templates below, which differ in why step 2 is empty: nothing but node
// 1, a jump to step 3, no nodes, or ids that give step 1 or none.
constexpr const char* k_no_step_2 =
    "it has no node in step 2, the step the first audit decides, so nobody could ever end the workflow";

// Templates whose workflow nobody could ever end are refused at creation and
// at resubmission, before anything is stored; an executor behind a gap of
// steps (never opened) or on the submitter's node does not matter.
TEST_F(WorkflowHandlerTest, TemplatesNobodyCouldEndAreRefusedAndStoreNothing) {
  // Gives the cases a known but disabled account, which must be refused with other words than an
  // unknown one.
  h_.exec("UPDATE tbl_employee SET account_status = FALSE WHERE user_id = 'for_test_5'");
  // In the accepted gap case the nodes are 2 and 4: with no step 3 the workflow ends after step 2,
  // so "nobody" on node 4 is not asked to decide anything. Put on step 2.1 the same name is
  // refused.
  const struct {
    const char* name;
    std::string nodes;
    std::string fault;  // empty: accepted
  } cases[] = {
      {"only the submitter", node("1", "for_test_1"), k_no_step_2},
      {"steps 1 and 3", node("1", "for_test_1") + "," + node("3", "for_test_3"), k_no_step_2},
      {"no node", "", k_no_step_2},
      {"step 1.1 and an invalid id", node("1.1", "for_test_2") + "," + node("0", "for_test_2"), k_no_step_2},
      {"unknown executor", node("2", "for_test_2") + "," + node("2.1", "nobody"),
       "the executor \"nobody\" of node 2.1 is no account, so nobody could decide that node"},
      {"disabled executor of a later step", node("2", "for_test_2") + "," + node("3", "for_test_5"),
       "the executor \"for_test_5\" of node 3 is a disabled account, so nobody could decide that node"},
      {"empty executor", node("2", ""),
       "the executor \"\" of node 2 is no account, so nobody could decide that node"},
      {"unknown executor behind a gap", node("2", "for_test_2") + "," + node("4", "nobody"), ""},
      {"unknown submitter", node("1", "nobody") + "," + node("2", "for_test_2"), ""},
  };
  for (const std::uint64_t op : {k_create, k_resubmit}) {
    for (const auto& c : cases) {
      // Makes its own workflow rows, so it has to run before the snapshot; taken the other way
      // round, even a clean refusal would look like a change.
      const long long bn = op == k_resubmit ? rejected_business() : 0;
      const std::string before = snapshot();
      const auto frames = submit(op, template_json(-1, c.nodes), {42}, bn);
      if (!c.fault.empty()) {
        EXPECT_EQ(quorvex_test::status_of(frames.at(0)), status(op, 0, k_unusable + c.fault)) << c.name;
        EXPECT_EQ(snapshot(), before) << c.name;
        continue;
      }
      EXPECT_EQ(op_of(frames.at(0)), op + 1) << c.name;
      // An accepted template leaves part 42 with an under-review version and an entry as affected
      // material. Both are removed, or the next accepted case would meet a part that is already
      // under review.
      h_.exec("DELETE FROM tbl_workflow_affected_material");
      h_.exec("DELETE FROM tbl_material WHERE part_number = 42 AND release_status = 'U'");
    }
  }
  // With the under-review rows gone, version 65003 must be the one row left and carry the latest
  // mark again.
  EXPECT_EQ(versions(42), "65003DIL");
}

// A template of about 1 MB is stored twice over in the reply (the template
// and its node row), which then does not fit a send slot: nothing is stored,
// and the client is told so.
TEST_F(WorkflowHandlerTest, AReplyTooLargeForTheSendBufferStoresNothing) {
  // The long text sits on node 2, whose row is opened at submission. The reply thus carries
  // 1,050,000 characters twice, about 2.1 million, while the request carries them once.
  const std::string big = node("1", "for_test_1") + "," +
                          R"({"node_id":"2","node_name":"n","node_description":")" +
                          std::string(1050000, 'x') + R"(","node_executor":"for_test_2"})";
  for (const std::uint64_t op : {k_create, k_resubmit}) {
    const long long bn = op == k_resubmit ? rejected_business() : 0;
    const std::string before = snapshot();
    const auto frames = submit(op, template_json(-1, big), {42}, bn);
    EXPECT_EQ(quorvex_test::status_of(frames.at(0)),
              status(op, 11, std::string(px_replyTooLargeNothingStoredText)));
    EXPECT_EQ(snapshot(), before);
    // The snapshot counts rows and does not look into them, so this also checks that 65003 is
    // still the latest and not under review.
    EXPECT_EQ(versions(42), "65003DIL");
  }
}

// A fixed template stores its part numbers, which must be part numbers; a
// plain approval ignores its list.
TEST_F(WorkflowHandlerTest, PartNumbersOutsideTheirTypeAreRefusedBeforeAnythingIsStored) {
  // The two refused values lie just past either end of the range, or below it: -5, and
  // 1667889514952984961, one more than the maximum. The second comes after a valid 42, which must
  // not be stored either, and the text names its index, 1.
  const struct {
    int template_id;
    std::vector<std::int64_t> parts;
    std::string text;  // empty: accepted
  } cases[] = {
      {-1,
       {-5},
       "7874a1e5_8d22_42c3_a70c_1fbf9e791846:The member part_numbers[0] holds -5, outside the part numbers 0 "
       "to 1667889514952984960; nothing was stored"},
      {-3,
       {42, 1667889514952984961},
       "7874a1e5_8d22_42c3_a70c_1fbf9e791846:The member part_numbers[1] holds 1667889514952984961, outside "
       "the part numbers 0 to 1667889514952984960; nothing was stored"},
      {5, {-5}, ""},
  };
  for (const auto& c : cases) {
    const std::string before = snapshot();
    const auto frames = submit(k_create, template_json(c.template_id, k_two_steps), c.parts);
    if (c.text.empty()) {
      EXPECT_EQ(op_of(frames.at(0)), k_create + 1);
      continue;
    }
    EXPECT_EQ(quorvex_test::status_of(frames.at(0)), status(k_create, 0, c.text));
    EXPECT_EQ(snapshot(), before);
  }
}

// A release that the completion refuses keeps the workflow open and names
// the part and the rule in the reply.
TEST_F(WorkflowHandlerTest, ARefusedCompletionNamesThePartAndTheRule) {
  // Set before the submission: a part in life cycle D can still go under review, and the rule
  // strikes only when the last pass tries to release it.
  h_.exec("UPDATE tbl_material SET life_cycle = 'D' WHERE part_number = 42");
  // With just nodes 1 and 2, passing 2000 is the last decision and starts the completion.
  const auto created =
      submit(k_create, template_json(-1, node("1", "for_test_1") + "," + node("2", "for_test_2")), {42});
  const auto workflow = quorvex_test::unpack<mx_WRPC_new_workflow>(created.at(0));
  const std::string before = snapshot();
  const std::size_t first_line = h_.logs().lines().size();
  EXPECT_EQ(
      h_.callStatus(&work_workflow::crqw_audit_workflow,
                    pack(k_audit, approver_, std::string("ok"), workflow.workflow_id, 2000, 'P')),
      status(k_audit, 11,
             "110f2349_82db_4c29_adc3_7245efe28619:Failed to apply the workflow's life-cycle transition to "
             "its parts: part 42 is in life cycle D, which cannot be released"));
  // The move's line, then the completion's.
  EXPECT_EQ(logged_since(h_.logs(), first_line),
            (std::vector<std::string>{"C 9492b0cc_f8ae_489c_94a2_03670e468221",
                                      "C 110f2349_82db_4c29_adc3_7245efe28619"}));
  EXPECT_EQ(snapshot(), before);
  // Version 65004 is still under review and still the latest, so the refused release has not moved
  // the part.
  EXPECT_EQ(versions(42), "65003DI,65004UIL");
}

// A part that cannot go under review refuses the submission (code 31): the
// move logs its refusal, then the submission its own line; nothing is stored.
TEST_F(WorkflowHandlerTest, APartThatCannotGoUnderReviewRefusesTheSubmission) {
  // O means checked out, the state that keeps version 65003 from going under review.
  h_.exec("UPDATE tbl_material SET check_status = 'O' WHERE part_number = 42");
  const std::string before = snapshot();
  const std::size_t first_line = h_.logs().lines().size();
  EXPECT_EQ(quorvex_test::status_of(submit(k_create, template_json(-1, k_two_steps), {42}).at(0)),
            status(k_create, 31, "c376085e_bbfa_428b_b5ab_9ce1dc7a000a:Failed to under_review_mat"));
  EXPECT_EQ(logged_since(h_.logs(), first_line),
            (std::vector<std::string>{"E 3ba2d534_97ff_42b3_a6e4_75e73bd96cde",
                                      "C dc02471c_4088_4ea3_8e4e_d5fe64a8475b"}));
  EXPECT_EQ(snapshot(), before);
}

// A part under review that got another latest version meanwhile (a new
// version stores any version number): its workflow cannot pass, as the
// latest row is not under review, but it can be rejected -- the under-review
// row goes and the latest row stays the only one -- and then abandoned.
TEST_F(WorkflowHandlerTest, AWorkflowWhosePartGotAnotherLatestVersionCanBeRejectedAndAbandoned) {
  // Each case stores a version while 65004 is under review. A lower number such as 65001 still
  // takes the latest mark, so the rows are "65001DIL,65003DI,65004UI". Checking it out adds 65002
  // with O, which takes the mark in turn. Rejection must then remove 65004 and leave the other
  // rows alone.
  const struct {
    const char* name;
    std::int32_t new_version;
    px_part_release_status state;
    bool checked_out;          // and the new version is then checked out
    const char* under_review;  // rows while the workflow is pending
    const char* after;         // rows after the rejection
  } cases[] = {
      {"lower version", 65001, px_part_release_status::DESIGN, false, "65001DIL,65003DI,65004UI",
       "65001DIL,65003DI"},
      {"lower version checked out", 65001, px_part_release_status::DESIGN, true,
       "65001DI,65002DOL,65003DI,65004UI", "65001DI,65002DOL,65003DI"},
      {"higher version", 65007, px_part_release_status::RELEASED, false, "65003DI,65004UI,65007RIL",
       "65003DI,65007RIL"},
  };
  long long pn = 500;
  for (const auto& c : cases) {
    // Every case gets a part of its own, 501 to 503, so rows left by one do not show up in the
    // next.
    ++pn;
    h_.exec(
        "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
        "modifier, life_cycle, unit, name, model, product, description, key_word) VALUES (" +
        std::to_string(pn) + ", 'AB', 65003, 'P', 'D', 'I', 'admin', 'A', 1, 'n', 'm', 'p', 'd', 'k')");
    const auto created =
        submit(k_create, template_json(-1, node("1", "for_test_1") + "," + node("2", "for_test_2")), {pn});
    const auto workflow = quorvex_test::unpack<mx_WRPC_new_workflow>(created.at(0));
    mx_mat_all_info record;
    record.part_number = pn;
    record.prefix = "AB";
    record.version = c.new_version;
    record.part_template = px_mat_template::PURCHASED;
    record.release_status = c.state;
    record.check_status = px_part_check_status::CHECKED_IN;
    record.life_cycle = px_part_life_cycle::GENERAL_AVAILABILITY;
    record.preferred_rank = px_part_preferred_rank::OPTIONAL;
    record.unique_attribute = "{}";
    // Code 1 is the answer to success, here and for the checkout below.
    EXPECT_EQ(h_.callStatus(&work_new::crqw_new_mat_version, pack(510u, engineer_, record)).code, 1u)
        << c.name;
    if (c.checked_out) {
      EXPECT_EQ(
          h_.callStatus(&work_checkout::crqw_checkout_mat, pack(900u, engineer_, pn, c.new_version)).code,
          1u);
    }
    // An ASSERT, because the decisions that follow mean nothing unless the part is in exactly this
    // state.
    ASSERT_EQ(versions(pn), c.under_review) << c.name;

    const auto audit = [&](char decision) {
      return h_.call(&work_workflow::crqw_audit_workflow,
                     pack(k_audit, approver_, std::string("ok"), workflow.workflow_id, 2000, decision));
    };
    // The refused pass must leave the node undecided as well as the rows unchanged, since the same
    // node 2000 is rejected right after it.
    EXPECT_EQ(quorvex_test::status_of(audit('P').at(0)).code, 11u) << c.name;
    EXPECT_EQ(versions(pn), c.under_review) << c.name;
    EXPECT_EQ(op_of(audit('R').at(0)), k_audit + 1) << c.name;
    EXPECT_EQ(versions(pn), c.after) << c.name;
    // Comes after the rejection on purpose: it shows that the rejected workflow can be closed
    // although its part has moved on.
    const auto abandoned = h_.call(&work_workflow::crqw_abandon_workflow,
                                   pack(k_abandon, engineer_, std::string("bye"), workflow.workflow_id));
    EXPECT_EQ(op_of(abandoned.at(0)), k_abandon + 1) << c.name;
  }
}

// Compares count and order as well as the codes, so a handler added to the table or moved within
// it has to be entered here too. It uses no fixture and needs no database.
TEST(WorkflowHandlerRows, EveryRowIsAWorkflowRequestCode) {
  std::vector<std::uint64_t> codes;
  for (const px_handler_entry& row : work_workflow::handlerRows()) codes.push_back(row.op);
  EXPECT_EQ(codes, (std::vector<std::uint64_t>{k_create, k_resubmit, k_audit, k_abandon, k_read}));
}

}  // namespace
