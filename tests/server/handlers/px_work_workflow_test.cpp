// The workflow handlers in-process, as a worker runs them: a statement that
// the database refuses (a revoked privilege of the tenant's role) answers the
// site's code and text, and nothing of the request is stored.
#include "server/handlers/px_work_workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol/px_creation_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;
using quorvex_test::status;

constexpr std::uint64_t k_create = 560, k_resubmit = 570, k_audit = 960, k_abandon = 970, k_read = 1130;

std::string template_json(int id, const std::string& nodes) {
  return R"({"workflow_template_id":)" + std::to_string(id) +
         R"(,"workflow_template_name":"t","workflow_nodes":[)" + nodes + "]}";
}
std::string node(const char* id, const char* executor) {
  return std::string(R"({"node_id":")") + id +
         R"(","node_name":"n","node_description":"d","node_executor":")" + executor + R"("})";
}
const std::string k_two_steps =
    node("1", "for_test_1") + "," + node("2", "for_test_2") + "," + node("3", "for_test_3");

std::string revoke(const std::string& what) { return "REVOKE " + what + " FROM qv_harness_tenant"; }

struct workflow_case {
  const char* name;
  const char* privilege;  // revoked after the fixture is set up
  std::uint64_t op;
  std::uint64_t code;
  const char* text;
};

void PrintTo(const workflow_case& c, std::ostream* out) { *out << c.name; }

class WorkflowHandlers : public ::testing::TestWithParam<workflow_case> {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    engineer_ = h_.login("for_test_1", 8);
    approver_ = h_.login("for_test_2", 8);
    h_.exec(
        "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
        "modifier, "
        "life_cycle, unit, name, model, product, description, key_word) VALUES (42, 'AB', 65003, 'P', 'D', "
        "'I', "
        "'admin', 'A', 1, 'n', 'm', 'p', 'd', 'k')");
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
    const auto frames = h_.call(&work_new::crqw_create_workflow, create_request(5, {}));
    EXPECT_EQ(quorvex_test::unpack<mx_WRPC_new_workflow>(frames.at(0)).op,
              px_operation_type::WRPC_CREATE_WFW);
    return std::stoll(h_.exec("SELECT max(workflow_id) FROM tbl_workflow_record"));
  }
  std::string rows(const char* table) { return h_.exec(std::string("SELECT count(*) FROM ") + table); }
  // Row counts and states of everything a workflow request writes.
  std::string snapshot() {
    return rows("tbl_workflow_record") + "/" + rows("tbl_node_audit") + "/" + rows("tbl_notification") + "/" +
           rows("tbl_material") + "/" +
           h_.exec("SELECT string_agg(audit_result, '' ORDER BY audit_id) FROM tbl_node_audit") + "/" +
           h_.exec("SELECT string_agg(audit_result, '' ORDER BY workflow_id) FROM tbl_workflow_record");
  }

  handler_harness h_;
  px_token engineer_, approver_;
};

TEST_P(WorkflowHandlers, AFailedStatementAnswersItsSiteAndStoresNothing) {
  const workflow_case& c = GetParam();
  mx_wfw_as_file_info file;
  file.hash = px_BLAKE2bHash(std::string(64, '1'));
  file.original_name = "minutes.pdf";
  file.extend_name = "pdf";
  std::string header;
  const px_any_handler* handler = nullptr;
  static const px_any_handler create = &work_new::crqw_create_workflow,
                              resubmit = &work_new::crqw_resubmit_workflow,
                              audit = &work_modify::crqw_audit_workflow,
                              abandon = &work_modify::crqw_abandon_workflow,
                              read = &work_modify::crqw_read_notification;
  const std::string name = c.name;
  if (c.op == k_create) {
    handler = &create;
    const int id = name == "readback revise" ? -3 : -1;
    header =
        create_request(id, {42}, name == "file" ? std::vector{file} : std::vector<mx_wfw_as_file_info>{});
  } else if (c.op == k_resubmit) {
    handler = &resubmit;
    const long long wf = stored_workflow();
    h_.exec(
        "UPDATE tbl_workflow_record SET audit_result = 'R', completion_time = now() WHERE workflow_id = " +
        std::to_string(wf));
    const long long bn = std::stoll(
        h_.exec("SELECT part_number FROM tbl_workflow_record WHERE workflow_id = " + std::to_string(wf)));
    header = pack(k_resubmit, engineer_, bn, template_json(-1, k_two_steps), std::string("again"),
                  std::string(""), std::vector<std::int64_t>{42}, std::vector<mx_wfw_as_file_info>{});
  } else if (c.op == k_audit) {
    handler = &audit;
    const long long wf = stored_workflow();
    const int node_id = 2000;
    const char decision = name == "reject close" ? 'R' : 'P';
    if (name == "completion notification") {
      h_.exec("UPDATE tbl_workflow_record SET workflow_template = '" +
              template_json(5, node("1", "for_test_1") + "," + node("2", "for_test_2")) +
              "' WHERE workflow_id = " + std::to_string(wf));
    }
    header = pack(k_audit, approver_, std::string("ok"), wf, node_id, decision);
  } else if (c.op == k_abandon) {
    handler = &abandon;
    const long long wf = stored_workflow();
    h_.exec(
        "UPDATE tbl_workflow_record SET audit_result = 'R', completion_time = now() WHERE workflow_id = " +
        std::to_string(wf));
    header = pack(k_abandon, engineer_, std::string("bye"), wf);
  } else {
    handler = &read;
    const long long wf = stored_workflow();
    const std::string id = h_.exec("INSERT INTO tbl_notification (workflow_id, user_id) VALUES (" +
                                   std::to_string(wf) + ", 'for_test_2') RETURNING notification_id");
    header = pack(k_read, approver_, std::stoll(id));
  }
  const std::string before = snapshot();
  h_.exec(revoke(c.privilege));
  EXPECT_EQ(h_.callStatus(*handler, header), status(c.op, c.code, c.text));
  const std::string after = snapshot();
  if (std::string(c.name).rfind("readback", 0) == 0) {
    EXPECT_NE(after, before);  // the read-back comes after the commit: the workflow is stored
  } else {
    EXPECT_EQ(after, before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, WorkflowHandlers,
    ::testing::Values(
        workflow_case{"record", "INSERT ON tbl_workflow_record", k_create, 11,
                      "373f0e72_bf81_4399_bd47_322370085634:Failed to insert data into tbl_workflow_record"},
        workflow_case{"submitter", "INSERT ON tbl_node_audit", k_create, 11,
                      "bb5252ce_4638_49db_bd16_5fff2d18c0ba:Failed to insert data into tbl_node_audit"},
        workflow_case{"file", "INSERT ON tbl_workflow_file", k_create, 11,
                      "1c92fe91_accc_48c2_91d7_ba890c5f877f:Failed to insert data into tbl_workflow_file"},
        workflow_case{
            "affected", "INSERT ON tbl_workflow_affected_material", k_create, 11,
            "c32d9be7_1a04_467a_bd77_bc68cf96bc51:Failed to insert data into tbl_workflow_affected_material"},
        workflow_case{"readback other", "SELECT ON tbl_workflow_file", k_create, 0,
                      "a5c6fdde_008f_42de_bcbd_2edef10f8cec:Failed to get workflow information"},
        workflow_case{"readback revise", "SELECT ON tbl_workflow_file", k_create, 0,
                      "2f21fefc_c3fe_46ba_a4d1_a3754cf21471:Failed to get workflow information"},
        workflow_case{"resubmitted record", "INSERT ON tbl_workflow_record", k_resubmit, 11,
                      "d2259d29_138e_4686_acb7_62a3469bffc9:Failed to insert data into tbl_workflow_record"},
        workflow_case{"pass update", "UPDATE ON tbl_node_audit", k_audit, 11,
                      "45e5077f_99f9_4cfc_b7b7_7952c6ef72a9:Failed to update data in tbl_node_audit"},
        workflow_case{"reject close", "DELETE ON tbl_node_audit", k_audit, 11,
                      "d2122106_786a_4bf0_8ddd_d4bc6365067b:Failed to update data in tbl_node_audit"},
        workflow_case{"next step", "INSERT ON tbl_node_audit", k_audit, 11,
                      "c560621d_6110_430b_8eac_60ccbf6a40e9:Failed to insert data into tbl_node_audit"},
        workflow_case{"completion notification", "INSERT ON tbl_notification", k_audit, 11,
                      "c6d2c39b_1093_40ca_a49a_4218dfa954ec:Failed to insert data into tbl_notification"},
        workflow_case{
            "abandon row", "INSERT ON tbl_node_audit", k_abandon, 11,
            "a6472f59_54df_4d7c_b457_8e93036cfc62:Failed to insert abandon data into tbl_workflow_record"},
        workflow_case{"read", "UPDATE ON tbl_notification", k_read, 11,
                      "08f11f02_0bd2_404e_8d5b_bd8eb7869864:Failed to update tbl_notification"}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(WorkflowHandlerRows, EveryRowIsAWorkflowRequestCode) {
  std::vector<std::uint64_t> codes;
  for (const px_handler_entry& row : work_workflow::handlerRows()) codes.push_back(row.op);
  EXPECT_EQ(codes, (std::vector<std::uint64_t>{k_create, k_resubmit, k_audit, k_abandon, k_read}));
}

}  // namespace
