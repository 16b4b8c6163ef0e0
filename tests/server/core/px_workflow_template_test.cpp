/*
 * Checks how a workflow template is read from JSON text and written back as text. Literal
 * documents go to the constructor, and the getters or the error text are compared with expected
 * values. A wrong shape or range surfaces as a runtime_error that starts with the kind of error
 * and ends with the step that failed, whereas malformed JSON surfaces as the JSON library's own
 * parse_error. The last tests go the other way, from an object through to_jsonString and back into
 * a second object.
 */
#include "server/core/px_workflow_template.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace {

// The runtime_error text of reading `text`, or "(no exception)".
std::string read_failure(const std::string& text) {
  // Construction does all the reading, so the unused local is enough to provoke the failure. The
  // JSON library's parse_error does not derive from runtime_error, hence the separate test for
  // unparsable text.
  return quorvex_test::exception_text<std::runtime_error>([&] { pl_workflow_template parsed(text); });
}

// Passing 0 as the start position lets rfind match at the very beginning only, so a prefix found
// later in the text does not count.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& text, const std::string& suffix) {
  // The size test must come first: with a suffix longer than the text the unsigned subtraction
  // would wrap to a huge position and compare would throw.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(PlWorkflowTemplate, KeyConstants) {
  EXPECT_STREQ(pl_workflow_template::m_key_workflow_template_id, "workflow_template_id");
  EXPECT_STREQ(pl_workflow_template::m_key_workflow_template_name, "workflow_template_name");
  EXPECT_STREQ(pl_workflow_template::m_key_workflow_nodes, "workflow_nodes");
}

TEST(PlWorkflowTemplate, ReadsADocument) {
  const pl_workflow_template parsed(std::string(R"({
    "workflow_template_id": 7, "workflow_template_name": "release",
    "workflow_nodes": [
      {"node_id": "1", "node_name": "submit", "node_description": "start", "node_executor": "bob"},
      {"node_id": "2.1", "node_name": "check", "node_description": "review", "node_executor": null},
      {"node_id": "1.0", "node_name": "bad id", "node_description": ""}
    ]})"));
  EXPECT_EQ(parsed.getTemplateId(), 7);
  EXPECT_EQ(parsed.getTemplateName(), "release");
  ASSERT_EQ(parsed.getNodes().size(), 3u);
  EXPECT_EQ(parsed.getNodes()[0].node_executor, "bob");
  // The integer form is the major number times 1000 plus the minor number, so "2.1" gives 2 * 1000
  // + 1 = 2001.
  EXPECT_EQ(parsed.getNodes()[1].node_id.toInt32(), 2001);
  // A null executor is accepted and reads as empty text, unlike a null node_name, which the error
  // table below expects to be refused.
  EXPECT_EQ(parsed.getNodes()[1].node_executor, "");
  EXPECT_EQ(parsed.getNodes()[2].node_id.toInt32(), 0);  // kept, with the empty id
}

// Covers the lenient side of reading. A null id becomes 0, a null or absent name becomes empty,
// and null nodes become an empty list. Fractions are cut toward zero, so 3.9 gives 3 and
// -2147483648.7 still fits as INT32_MIN.
TEST(PlWorkflowTemplate, IdNameAndNodeContainers) {
  struct {
    const char* text;
    int32_t id;
    const char* name;
    std::size_t nodes;
  } const cases[] = {
      {R"({"workflow_template_id": null, "workflow_nodes": []})", 0, "", 0},
      {R"({"workflow_template_id": 3.9, "workflow_nodes": null})", 3, "", 0},
      {R"({"workflow_template_id": -2147483648.7, "workflow_nodes": []})", INT32_MIN, "", 0},
      {R"({"workflow_template_id": 2147483647, "workflow_nodes": []})", INT32_MAX, "", 0},
      {R"({"workflow_template_id": true, "workflow_template_name": null, "workflow_nodes": []})", 1, "", 0},
      {R"({"workflow_template_id": -4, "workflow_template_name": "x", "workflow_nodes":
          {"b": {"node_id": "3", "node_name": "b", "node_description": ""},
           "a": {"node_id": "2", "node_name": "a", "node_description": ""}}})",
       -4, "x", 2},
  };
  for (const auto& c : cases) {
    const pl_workflow_template parsed{std::string(c.text)};
    EXPECT_EQ(parsed.getTemplateId(), c.id) << c.text;
    EXPECT_EQ(parsed.getTemplateName(), c.name) << c.text;
    EXPECT_EQ(parsed.getNodes().size(), c.nodes) << c.text;
  }
  // The values of an object are visited in key order.
  const pl_workflow_template by_key{std::string(std::end(cases)[-1].text)};
  // The by_key object is built from the last row of the table, so a row appended after it would
  // break this check. In that row "b" is written before "a", yet "a" must come out first.
  EXPECT_EQ(by_key.getNodes()[0].node_name, "a");
}

// Rows check only the two ends of the message, leaving the library's wording in the middle free.
// The numeric rows lie outside int32_t: 4294967297 is 2^32 + 1 and would turn into 1 if it were
// merely narrowed, and -2147483649 is one below the minimum. A missing node list or
// node_description is an error of the other kind, not a type error.
TEST(PlWorkflowTemplate, WrongShapesNameTheErrorKindAndTheStep) {
  const std::string type = "nlohmann::json::type_error:";
  const std::string other = "std::exception:";
  const std::string id_step = ",when get m_template_id";
  const std::string name_step = ",when get m_key_workflow_template_name";
  const std::string nodes_step = ",when get workflow_nodes";
  struct {
    const char* text;
    const std::string& prefix;
    const std::string& suffix;
  } const cases[] = {
      {R"({"workflow_template_id": "abc", "workflow_nodes": []})", type, id_step},
      {R"({"workflow_template_id": [1], "workflow_nodes": []})", type, id_step},
      {R"({"workflow_template_name": 5, "workflow_nodes": []})", type, name_step},
      {"null", type, nodes_step},
      {"[1, 2]", type, nodes_step},
      {R"({"workflow_nodes": 5})", type, nodes_step},
      {R"({"workflow_nodes": ["x"]})", type, nodes_step},
      {R"({"workflow_nodes": [{"node_id": 2, "node_name": "a", "node_description": ""}]})", type, nodes_step},
      {R"({"workflow_nodes": [{"node_id": "2", "node_name": null, "node_description": ""}]})", type,
       nodes_step},
      {R"({"workflow_nodes": [{"node_id": "2", "node_name": "a", "node_description": "",
           "node_executor": 3}]})",
       type, nodes_step},
      {R"({"workflow_template_id": 1e20, "workflow_nodes": []})", other, id_step},
      {R"({"workflow_template_id": -3e9, "workflow_nodes": []})", other, id_step},
      {R"({"workflow_template_id": 4294967297, "workflow_nodes": []})", other, id_step},
      {R"({"workflow_template_id": -2147483649, "workflow_nodes": []})", other, id_step},
      {R"({"workflow_template_id": 1})", other, nodes_step},
      {R"({"workflow_nodes": [{"node_id": "2", "node_name": "a"}]})", other, nodes_step},
  };
  for (const auto& c : cases) {
    const std::string message = read_failure(c.text);
    EXPECT_TRUE(starts_with(message, c.prefix)) << c.text << " -> " << message;
    EXPECT_TRUE(ends_with(message, c.suffix)) << c.text << " -> " << message;
  }
  // One message is pinned in full to show how its three pieces join without a separator. The
  // middle piece is the JSON library's own text, so a library that words it differently changes
  // this expectation.
  EXPECT_EQ(read_failure(R"({"workflow_template_id": "abc", "workflow_nodes": []})"),
            "nlohmann::json::type_error:[json.exception.type_error.302] type must be number, but is string"
            ",when get m_template_id");
}

TEST(PlWorkflowTemplate, UnparsableTextThrowsTheJsonParseError) {
  // Empty text is an error here and not an empty template. The others are a cut-off object, a
  // comment, which the parser rejects by default, and single-quoted keys.
  for (const char* text : {"", "{", "{\"workflow_nodes\": [] /* note */}", "{'a': 1}"})
    EXPECT_THROW(pl_workflow_template{std::string(text)}, nlohmann::json::parse_error) << text;
}

TEST(PlWorkflowTemplate, WritesKeysInOrderWithNullsForEmptyIdAndName) {
  const pl_workflow_template empty{std::string(R"({"workflow_template_id": null, "workflow_nodes": []})")};
  // An indent of -1 selects the compact one-line form. Keys come out in alphabetical order because
  // the library's default object type is sorted, whatever order they were set in. The id 0 and the
  // empty name are both written as null.
  EXPECT_EQ(empty.to_jsonString(-1),
            R"({"workflow_nodes":[],"workflow_template_id":null,"workflow_template_name":null})");

  // The second node has the id "01.2", whose integer form is 1002 but whose to_stdString is empty,
  // so its node_id is written as "". Empty texts inside a node stay "", in contrast to the
  // template's own name, which becomes null.
  const pl_workflow_template one(5, "Prüfung",
                                 {pl_workflow_node(pl_workflow_node_id("2"), "check", "look", ""),
                                  pl_workflow_node(pl_workflow_node_id("01.2"))});
  EXPECT_EQ(
      one.to_jsonString(-1),
      R"({"workflow_nodes":[{"node_description":"look","node_executor":"","node_id":"2","node_name":"check"},)"
      R"({"node_description":"","node_executor":"","node_id":"","node_name":""}],)"
      R"("workflow_template_id":5,"workflow_template_name":"Prüfung"})");

  // The byte 0xFF cannot occur in UTF-8. The constructor stores such a name without complaint, and
  // the error appears only when the text is produced.
  const pl_workflow_template invalid_utf8(1, "\xFF", {});
  EXPECT_THROW(invalid_utf8.to_jsonString(-1), nlohmann::json::type_error);
}

TEST(PlWorkflowTemplate, RoundTripsThroughIndentedText) {
  const pl_workflow_template original(
      -1, "revise materials", {pl_workflow_node(pl_workflow_node_id("2"), "approve", "final", "carol")});
  const std::string text = original.to_jsonString(4);
  // A newline followed by four spaces shows that the argument 4 was used as the indent of the
  // top-level keys.
  EXPECT_NE(text.find("\n    \"workflow_nodes\""), std::string::npos);
  const pl_workflow_template copy(text);
  EXPECT_EQ(copy.getTemplateId(), -1);
  EXPECT_EQ(copy.getTemplateName(), "revise materials");
  ASSERT_EQ(copy.getNodes().size(), 1u);
  EXPECT_EQ(copy.getNodes()[0].node_id.to_stdString(), "2");
  EXPECT_EQ(copy.getNodes()[0].node_name, "approve");
  EXPECT_EQ(copy.getNodes()[0].node_description, "final");
  EXPECT_EQ(copy.getNodes()[0].node_executor, "carol");
  // This takes the other constructor, from a JSON value instead of text. Comparing compact output
  // covers the id, the name and every node field in one step.
  EXPECT_EQ(pl_workflow_template(copy.to_json()).to_jsonString(-1), original.to_jsonString(-1));
}

}  // namespace
