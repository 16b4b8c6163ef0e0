// The workflow model without a database: node numbering, the template walk
// and its refusals, and the table of fixed template ids.
#include "server/handlers/px_workflow_model.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

namespace {

// A stored id is major * 1000 + minor, so "3.12" becomes 3012 and a bare "2" becomes 2000. The
// table pins the edges: 999.999 is still accepted, while 1000 and a written minor of 0 are
// refused. Refused text yields 0, which therefore cannot stand for a real node. Different texts
// can share an id: "2", "02" and "+2" are all 2000.
TEST(WorkflowNumbering, NodeTextsTurnIntoStoredIds) {
  const struct {
    const char* text;
    int stored;
  } cases[] = {{"1", 1000},  {"2", 2000},         {"2.1", 2001}, {"3.12", 3012}, {"02", 2000},
               {"+2", 2000}, {"999.999", 999999}, {"1.1", 1001}, {"", 0},        {"x", 0},
               {"2.", 0},    {"-2", 0},           {"1000", 0},   {"2.0", 0}};
  for (const auto& c : cases) EXPECT_EQ(pl_workflow_numbering::nodeNumber(c.text), c.stored) << c.text;
}

// A step covers the thousand ids from step * 1000 on, so 2999 still belongs to step 2 and 3000
// does not. inStep(0, 0) must be false although 0 / 1000 is 0: otherwise nodes with unreadable
// numbers would form a step of their own.
TEST(WorkflowNumbering, StepsAreTheMajorNumbers) {
  EXPECT_TRUE(pl_workflow_numbering::inStep(2000, 2));
  EXPECT_TRUE(pl_workflow_numbering::inStep(2999, 2));
  EXPECT_FALSE(pl_workflow_numbering::inStep(3000, 2));
  EXPECT_FALSE(pl_workflow_numbering::inStep(0, 0));
  EXPECT_EQ(pl_workflow_numbering::stepOf(3012), 3);
}

// An accepted template gives the empty string, so one that is wrongly accepted shows up as a
// mismatch with the expected reason.
std::string fault_of(const std::string& text) {
  const auto walked = walkTemplate(text);
  const auto* fault = std::get_if<pl_template_fault>(&walked);
  return fault ? fault->reason : std::string();
}

TEST(WorkflowTemplateWalk, RefusesDocumentsItCannotUse) {
  // A complete node for index 0, so the stray 5 behind it is reported as node 1: the reasons count
  // nodes from zero.
  const std::string node_ok = R"({"node_id":"2","node_name":"n","node_description":"d","node_executor":"e"})";
  // The template id must be a JSON integer that fits 32 bits. A quoted "-1", the fraction 1.5 and
  // 4294967296, which is 2 to the 32nd and would wrap to 0 if narrowed, are each refused with the
  // JSON type found.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"not json", "the template is not valid JSON"},
      {"", "the template is not valid JSON"},
      {"[1,2]", "the template is array, not an object"},
      {R"({"workflow_template_name":"t","workflow_nodes":[]})",
       "the template lacks the key \"workflow_template_id\""},
      {R"({"workflow_template_id":"-1","workflow_template_name":"t","workflow_nodes":[]})",
       "the template has \"workflow_template_id\" as string instead of an integer of 32 bits"},
      {R"({"workflow_template_id":4294967296,"workflow_template_name":"t","workflow_nodes":[]})",
       "the template has \"workflow_template_id\" as number instead of an integer of 32 bits"},
      {R"({"workflow_template_id":1.5,"workflow_template_name":"t","workflow_nodes":[]})",
       "the template has \"workflow_template_id\" as number instead of an integer of 32 bits"},
      {R"({"workflow_template_id":-1,"workflow_nodes":[]})",
       "the template lacks the key \"workflow_template_name\""},
      {R"({"workflow_template_id":-1,"workflow_template_name":"t"})",
       "the template lacks the key \"workflow_nodes\""},
      {R"({"workflow_template_id":-1,"workflow_template_name":"t","workflow_nodes":{}})",
       "the template has \"workflow_nodes\" as object instead of an array"},
      {R"({"workflow_template_id":-1,"workflow_template_name":"t","workflow_nodes":[)" + node_ok + R"(,5]})",
       "node 1 is number, not an object"},
      {R"({"workflow_template_id":-1,"workflow_template_name":"t","workflow_nodes":[{"node_id":2,"node_name":"n","node_description":"d","node_executor":"e"}]})",
       "node 0 has \"node_id\" as number instead of text"},
      {R"({"workflow_template_id":-1,"workflow_template_name":"t","workflow_nodes":[{"node_id":"2","node_name":"n","node_description":"d"}]})",
       "node 0 lacks the key \"node_executor\""},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(c.text), c.reason) << c.text;
}

TEST(WorkflowTemplateWalk, ReadsNodesInDocumentOrder) {
  const auto walked = walkTemplate(
      R"({"workflow_template_id":-1,"workflow_template_name":"rel","workflow_nodes":[
        {"node_id":"1","node_name":"a","node_description":"da","node_executor":"u1"},
        {"node_id":"3","node_name":"c","node_description":"dc","node_executor":"u3"},
        {"node_id":"2.1","node_name":"b","node_description":"db","node_executor":"u2"},
        {"node_id":"bogus","node_name":"x","node_description":"dx","node_executor":"u1"},
        {"node_id":"2","node_name":"d","node_description":"dd","node_executor":"u4"}]})");
  // std::get throws on the wrong alternative, so the test has to stop here if the walk was
  // refused.
  ASSERT_TRUE(std::holds_alternative<pl_template_walk>(walked));
  const auto& walk = std::get<pl_template_walk>(walked);
  EXPECT_EQ(walk.template_id, -1);
  EXPECT_EQ(walk.template_name, "rel");
  ASSERT_EQ(walk.nodes.size(), 5u);
  // An unreadable node number does not fault the template. The node stays in the walk with id 0
  // and belongs to no step.
  EXPECT_EQ(walk.nodes[3].node_id, 0);
  // The step's nodes are filtered, not sorted: 2.1 stands before 2 in the document, so 2001 comes
  // before 2000.
  const auto step2 = walk.nodesOfStep(2);
  ASSERT_EQ(step2.size(), 2u);
  EXPECT_EQ(step2[0].node_id, 2001);
  EXPECT_EQ(step2[1].node_id, 2000);
  // One entry per node in document order, duplicates and the executor of the unnumbered node
  // included.
  EXPECT_EQ(walk.executors(), (std::vector<std::string>{"u1", "u3", "u2", "u1", "u4"}));
}

// The effect as the move applied at completion.
template <class Move>
bool completes_with(const pl_fixed_template& row) {
  // Visiting turns the alternative held at run time into a type that can be compared with Move.
  // The lambda is instantiated for each alternative of effect, so one without a completion_move
  // would not compile.
  return std::visit(
      [](auto effect) { return std::is_same_v<typename decltype(effect)::completion_move, Move>; },
      row.effect);
}

TEST(WorkflowModelTable, NineFixedIdsEachWithItsKindAndEffect) {
  const struct {
    int id;
    px_part_type kind;
    // A pointer to an instantiation of completes_with lets a row carry its expected move type as
    // plain data.
    bool (*effect)(const pl_fixed_template&);
    bool reviews;
  } cases[] = {{-1, px_part_type::MATERIAL, completes_with<px_release_move>, true},
               {-2, px_part_type::MATERIAL, completes_with<px_prototype_move>, true},
               {-3, px_part_type::MATERIAL, completes_with<px_revise_move>, false},
               {-100, px_part_type::DOCUMENT, completes_with<px_release_move>, true},
               {-101, px_part_type::DOCUMENT, completes_with<px_prototype_move>, true},
               {-102, px_part_type::DOCUMENT, completes_with<px_revise_move>, false},
               {-200, px_part_type::SUPPLIER, completes_with<px_release_move>, true},
               {-201, px_part_type::SUPPLIER, completes_with<px_prototype_move>, true},
               {-202, px_part_type::SUPPLIER, completes_with<px_revise_move>, false}};
  for (const auto& c : cases) {
    const pl_fixed_template* row = findFixedTemplate(c.id);
    // The row is dereferenced below, so a missing id must end the test.
    ASSERT_NE(row, nullptr) << c.id;
    EXPECT_EQ(std::visit([](auto kind) { return decltype(kind)::type; }, row->kind), c.kind) << c.id;
    EXPECT_TRUE(c.effect(*row)) << c.id;
    EXPECT_EQ(row->reviews(), c.reviews) << c.id;
  }
  // Neighbours of the three id groups, zero and positive ids have no row; the store treats such a
  // template as a plain approval that touches no part.
  for (int plain : {0, 5, -4, -99, -103, -203, 1}) EXPECT_EQ(findFixedTemplate(plain), nullptr) << plain;
}

}  // namespace
