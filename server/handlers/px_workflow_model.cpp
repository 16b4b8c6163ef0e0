/*
 * Turns a template's JSON text into a pl_template_walk, or into a fault that says why the text
 * cannot be used. walkTemplate parses the text, lets check_document test the keys and types, and
 * only then reads it through pl_workflow_template and copies the nodes with their ids in stored
 * form. The walk's methods select nodes by those stored ids, and unendingTemplateFault asks them
 * whether step 2 is empty. The fixed templates are a separate constant table, searched by id.
 */
#include "server/handlers/px_workflow_model.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "server/core/px_workflow.h"
#include "server/core/px_workflow_template.h"

namespace {

// The JSON library names each kind of number "number", so a template id of 3000000000 is reported
// as "number instead of an integer of 32 bits".
std::string kind_text(const nlohmann::json& value) { return value.type_name(); }

// The fault of one member, or nothing when it is present with the wanted type.
std::optional<pl_template_fault> check_member(const nlohmann::json& object, const char* key,
                                              bool (*is_type)(const nlohmann::json&), const char* wanted,
                                              const std::string& where) {
  const auto member = object.find(key);
  if (member == object.end()) return pl_template_fault{where + "lacks the key \"" + key + "\""};
  if (!is_type(*member))
    return pl_template_fault{where + "has \"" + key + "\" as " + kind_text(*member) + " instead of " +
                             wanted};
  return std::nullopt;
}

bool is_text(const nlohmann::json& v) { return v.is_string(); }
bool is_array(const nlohmann::json& v) { return v.is_array(); }
// The parser stores a non-negative integer as unsigned and a negative one as signed, so each form
// has its own range test. 2147483647 passes, 2147483648 does not, and 1.0 is refused because it is
// a floating-point number.
bool is_integer(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT32_MAX);
  if (v.is_number_integer())
    return v.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
           v.get<std::int64_t>() <= INT32_MAX;
  return false;
}

std::optional<pl_template_fault> check_document(const nlohmann::json& document) {
  if (!document.is_object())
    return pl_template_fault{"the template is " + kind_text(document) + ", not an object"};
  if (auto f = check_member(document, pl_workflow_template::m_key_workflow_template_id, is_integer,
                            "an integer of 32 bits", "the template "))
    return f;
  if (auto f = check_member(document, pl_workflow_template::m_key_workflow_template_name, is_text, "text",
                            "the template "))
    return f;
  if (auto f = check_member(document, pl_workflow_template::m_key_workflow_nodes, is_array, "an array",
                            "the template "))
    return f;
  std::size_t index = 0;
  // The checks above have proved that the key exists and holds an array, so at() cannot throw
  // here. An empty array passes; unendingTemplateFault is what refuses it.
  for (const nlohmann::json& node : document.at(pl_workflow_template::m_key_workflow_nodes)) {
    // The number is the position in the array, counted from 0, and not the node's own id, which
    // may be the very member at fault.
    const std::string where = "node " + std::to_string(index++) + " ";
    if (!node.is_object()) return pl_template_fault{where + "is " + kind_text(node) + ", not an object"};
    for (const char* key :
         {pl_workflow_node::m_key_node_id, pl_workflow_node::m_key_node_name,
          pl_workflow_node::m_key_node_description, pl_workflow_node::m_key_node_executor}) {
      if (auto f = check_member(node, key, is_text, "text", where)) return f;
    }
  }
  return std::nullopt;
}

}  // namespace

namespace {

constexpr pl_fixed_template k_fixed_templates[] = {
    {-1, px_mat_kind{}, pl_release_effect{}},     {-2, px_mat_kind{}, pl_prototype_effect{}},
    {-3, px_mat_kind{}, pl_revise_effect{}},      {-100, px_doc_kind{}, pl_release_effect{}},
    {-101, px_doc_kind{}, pl_prototype_effect{}}, {-102, px_doc_kind{}, pl_revise_effect{}},
    {-200, px_sup_kind{}, pl_release_effect{}},   {-201, px_sup_kind{}, pl_prototype_effect{}},
    {-202, px_sup_kind{}, pl_revise_effect{}},
};

}  // namespace

// The rows have static storage, so the returned pointer stays valid for the whole run.
const pl_fixed_template* findFixedTemplate(std::int32_t template_id) {
  for (const pl_fixed_template& row : k_fixed_templates) {
    if (row.template_id == template_id) return &row;
  }
  return nullptr;
}

namespace pl_workflow_numbering {

std::int32_t nodeNumber(std::string_view text) {
  const pl_workflow_node_id id(text);
  return id ? id.toInt32() : 0;
}

// The minor number is written without padding, so 2001 gives "2.1" and 2010 gives "2.10".
std::string nodeText(std::int32_t node) {
  const std::int32_t minor = node % 1000;
  return std::to_string(stepOf(node)) + (minor == 0 ? "" : "." + std::to_string(minor));
}

}  // namespace pl_workflow_numbering

std::vector<pl_template_node> pl_template_walk::nodesOfStep(std::int32_t step) const {
  std::vector<pl_template_node> step_nodes;
  for (const pl_template_node& node : nodes) {
    if (pl_workflow_numbering::inStep(node.node_id, step)) step_nodes.push_back(node);
  }
  return step_nodes;
}

std::vector<std::string> pl_template_walk::executors() const {
  std::vector<std::string> list;
  list.reserve(nodes.size());
  for (const pl_template_node& node : nodes) list.push_back(node.node_executor);
  return list;
}

// The result is ordered by step first and by document order only within a step. Nodes 3000, 2000,
// 2001 and 5000 give 2000, 2001, 3000: step 4 is empty, so the loop ends there and 5000 is left
// out. Without a node in step 2 the result is empty.
std::vector<pl_template_node> pl_template_walk::openedNodes() const {
  std::vector<pl_template_node> opened;
  for (std::int32_t step = 2;; ++step) {
    const std::vector<pl_template_node> step_nodes = nodesOfStep(step);
    if (step_nodes.empty()) return opened;
    opened.insert(opened.end(), step_nodes.begin(), step_nodes.end());
  }
}

std::optional<pl_template_fault> unendingTemplateFault(const pl_template_walk& walk) {
  if (!walk.nodesOfStep(2).empty()) return std::nullopt;
  return pl_template_fault{
      "it has no node in step 2, the step the first audit decides, so nobody could ever end the workflow"};
}

std::variant<pl_template_walk, pl_template_fault> walkTemplate(std::string_view json_text) {
  // The last argument turns parse exceptions off; a syntax error yields a discarded value instead.
  const nlohmann::json document = nlohmann::json::parse(json_text, nullptr, false);
  if (document.is_discarded()) return pl_template_fault{"the template is not valid JSON"};
  if (auto fault = check_document(document)) return *fault;
  try {
    const pl_workflow_template read(document);
    pl_template_walk walk;
    walk.template_id = read.getTemplateId();
    walk.template_name = read.getTemplateName();
    walk.nodes.reserve(read.getNodes().size());
    for (const pl_workflow_node& node : read.getNodes()) {
      // A node whose id is unusable is kept with 0. executors() still lists it, but inStep refuses
      // 0, so it belongs to no step.
      walk.nodes.push_back({node.node_id ? node.node_id.toInt32() : 0, node.node_name, node.node_description,
                            node.node_executor});
    }
    return walk;
  } catch (const std::exception& e) {
    return pl_template_fault{std::string("the template cannot be read: ") + e.what()};
  }
}
