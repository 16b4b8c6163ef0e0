// The catalogue comments of the schema, byte for byte. In the multi-line
// comments each line but the last ends with the two characters \n before
// the line break, except where noted.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/console/schema/initialised_database.h"

namespace {

// Joins lines with a line break, ending each but the last with a backslash-n.
std::string marked_lines(const std::vector<std::string>& lines) {
  std::string text;
  // The C++ literal holds three characters: a backslash, the letter n and a real line break. So
  // {"a", "b"} becomes a, backslash, n, line break, b. A single line comes back unchanged and an
  // empty list gives an empty string. Comparing i + 1 with the size, rather than i with size - 1,
  // keeps the unsigned arithmetic from wrapping.
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i + 1 < lines.size() ? "\\n\n" : "");
  return text;
}

// Maps an object to its comment text. The key is the table name, or table.column for a column,
// exactly as the catalogue query below builds it. Spelling, punctuation and full-width characters
// are part of the compared text, so an edit here has to go together with the same edit in the
// schema.
std::map<std::string, std::string> expected_comments() {
  // Shared by the material, document and supplier entries, whose release-status comments are
  // identical and carry no heading line.
  const std::string release_status = marked_lines({"D:design", "P:prototype", "R:release", "U:under review"});
  // The check-status comments end with the two characters \n too.
  const std::string check_status = marked_lines({"O:check out", "I:check in"}) + "\\n";
  return {
      {"tbl_employee", "员工信息表"},
      {"tbl_employee.account_status",
       marked_lines({"员工状态：", "true:员工可以正常登录使用", "fasle:员工离职等原因被禁用"})},
      {"tbl_employee.role", marked_lines({"员工角色：", "V：Visitor观察者，只有浏览权限和流程审批权限",
                                          "E：Engineer工程师，有编辑和浏览权限",
                                          "A：Administrator，拥有登录管理员专用客户端的权限，能够新增、停用、"
                                          "删除用户、转移数据OWNER"})},
      {"tbl_material", "物料编码信息表"},
      {"tbl_material.template", marked_lines({"物料模板:", "P:purchase(外购件)", "S:Self Manufacture(自制件)",
                                              "W:Pcba Weld PCBA(焊接成品)", "E:SEMI_MANUFACTURE(半成品)",
                                              "M:Manufacture(成品组装件)"})},
      {"tbl_material.release_status", release_status},
      {"tbl_material.check_status", "检出状态：\\n\n" + check_status},
      {"tbl_material.life_cycle",
       marked_lines({"生命周期：", "D：(DEVELOP)开发阶段", "A：GA(General Availability)一般可获得性",
                     "N：NRND(Not Recommended for New Designs)不推荐用于新设计",
                     "M：EOM(End of Marketing)停止销售", "P：EOP(End of Production)停止制造",
                     "F：EOFS(End of Full Support)停止全面支持",
                     "S：EOS(End of Service&Support )停止符合支持"})},
      {"tbl_material.preferred_rank",
       marked_lines({"优选等级:", "S:superior 优选", "O:optional 可选", "F:forbidden 禁选"})},
      {"tbl_document", "文档信息表"},
      {"tbl_document.template",
       marked_lines({"文档模板:",
                     "A:requirement_specification(需求规格书)",
                     "B:data_sheet(规格书)",
                     "C:read_me(自述文件readme)",
                     "D:key_points_quality_control(质量控制要点)",
                     "E:assembly_drawing(装配图)",
                     "F:printing_file(印刷文件)",
                     "G:standard_operating_procedure(标准作业指导书(SOP))",
                     "H:standard_inspection_procedure(标准检验指导书(SIP))",
                     "J:user_manual(用户手册)",
                     "K:quick_start_manual(快速指南)",
                     "L:maintenance_manual(维修手册)",
                     "M:construction_guide(施工指导书)",
                     "N:machine_drawing(机械图纸)",
                     "P:printed_circuit_board_drawing(PCB制板文件)",
                     "Q:smt_drawing(PCBA贴片加工文件)",
                     "R:document_template(文档模板)",
                     "S:for_process(流程用文件，用于流程中的文件，如CCB评审文件，CCB会议纪要)",
                     "T:test_guide(测试指导书)",
                     "U:report(报告)",
                     "V:pcb_schematic_diagram(PCB原理图文件)",
                     "W:pcb_layout(PCB layout文件)",
                     "X:certificate(认证证书)",
                     "Y:standard(标注文件，例如GB/T 2423文件)",
                     "a:technological document(工艺文件)",
                     "b:Process flow diagram(工艺流程图)"})},
      {"tbl_document.release_status", release_status},
      {"tbl_document.check_status", "文档检出状态：\\n\n" + check_status},
      {"tbl_supplier", "供应商信息表"},
      // Only the heading line of the supplier template carries the \n.
      {"tbl_supplier.template",
       "供应商模板:\\n\nT:Trade(贸易型)\nM:Manufacture(制造加工型)\nP:accept_materials_for_processing("
       "来料加工型)\n"
       "D:Design(设计型)\nC:Consult(咨询型)"},
      {"tbl_supplier.release_status", release_status},
      {"tbl_supplier.check_status", "文档检出状态：\\n\n" + check_status},
      {"tbl_workflow_record", "流程记录表"},
      {"tbl_node_audit.audit_result",
       "审批结果：A->Abandon，流程被发起人废弃;R->Reject，流程被驳回; P->Pass，流程审批通过"},
      {"tbl_baseline_item",
       "基线快照详情表。由系统在受控流程(如发布)完成后自动填充，\n"
       "所有记录在插入时已确保(part_number, version)存在且为最新版本，\n"
       "故不设外键，以支持历史快照的独立性。"},
  };
}

// Adds nothing to the base fixture; it only gives the test a suite name of its own.
class CatalogueComments : public quorvex_test::initialised_database_test {};

// Compares in both directions: the first loop finds comments that are absent or differ, the second
// finds stored ones that the expected map does not know.
TEST_F(CatalogueComments, EveryCommentIsStoredExactlyAndNoOthers) {
  // pg_description holds comments on many kinds of object, so the join on classoid keeps relations
  // and their columns, and the schema filter drops the system catalogues. A comment on a table
  // itself has objsubid 0 and matches no attribute; the LEFT JOIN keeps its row, '.' || NULL is
  // NULL, and coalesce turns that into an empty suffix. The key is then the bare table name.
  // Comments on functions or constraints are outside this query.
  PGresult* r =
      PQexec(conn(),
             "SELECT c.relname || coalesce('.' || a.attname, ''), d.description FROM pg_description d"
             " JOIN pg_class c ON c.oid = d.objoid AND d.classoid = 'pg_class'::regclass"
             " JOIN pg_namespace n ON n.oid = c.relnamespace AND n.nspname = 'public'"
             " LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = d.objsubid AND d.objsubid > 0");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  std::map<std::string, std::string> stored;
  // Assigning to std::string copies the value, which is needed because PQgetvalue points into the
  // result that PQclear frees.
  for (int i = 0; i < PQntuples(r); ++i) stored[PQgetvalue(r, i, 0)] = PQgetvalue(r, i, 1);
  PQclear(r);

  const auto expected = expected_comments();
  for (const auto& [object, text] : expected) {
    const auto it = stored.find(object);
    // This must be an ASSERT: the next line dereferences the iterator, which is not allowed for
    // end().
    ASSERT_NE(it, stored.end()) << object << " has no comment";
    EXPECT_EQ(it->second, text) << object;
  }
  // EXPECT rather than ASSERT, so one run lists all the unexpected comments.
  for (const auto& [object, text] : stored)
    EXPECT_TRUE(expected.count(object)) << "unexpected comment on " << object;
}

}  // namespace
