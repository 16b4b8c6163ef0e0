/*
 * Turns a JSON document into a workflow template and back. Both JSON constructors end in read,
 * which takes the id, the name and then the nodes, each inside read_step so that a failure tells
 * which part was being read. The id and the name may be absent or null and then keep their
 * defaults, 0 and the empty text; the nodes key must be there. to_json writes those defaults as
 * null, so what it writes can be read again.
 */
#include "server/core/px_workflow_template.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace {

// Runs one reading step and rethrows any failure as std::runtime_error naming
// the kind of the error and the step.
template <typename Step>
void read_step(std::string_view suffix, Step&& step) {
  // The library's two types derive from std::exception, so they must be caught first. Its
  // out_of_range, thrown by at() for a missing key, lands in the last handler.
  try {
    step();
  } catch (const nlohmann::json::parse_error& e) {
    throw std::runtime_error(std::string("nlohmann::json::parse_error:") + e.what() + std::string(suffix));
  } catch (const nlohmann::json::type_error& e) {
    throw std::runtime_error(std::string("nlohmann::json::type_error:") + e.what() + std::string(suffix));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("std::exception:") + e.what() + std::string(suffix));
  }
}

// A number outside the 32-bit range is refused rather than wrapped (or, for
// a float, converted with undefined behaviour); other values convert as the
// JSON library converts them (floats truncate, booleans give 1 and 0).
int32_t read_template_id(const nlohmann::json& value) {
  // Bounds are set for truncation: -2147483648.9 passes and becomes -2147483648, while
  // -2147483649.0 is refused. At the top, 2147483647.9 passes and 2147483648.0 does not; NaN fails
  // both comparisons.
  constexpr double kLowest = std::numeric_limits<int32_t>::min();
  constexpr double kBeyondHighest = static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0;
  // Unsigned must be tested before integer, because is_number_integer is true for unsigned values
  // too: 18446744073709551615 read as int64_t would wrap to -1 and pass.
  const bool in_range =
      value.is_number_float() ? value.get<double>() > kLowest - 1.0 && value.get<double>() < kBeyondHighest
      : value.is_number_unsigned() ? value.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
      : value.is_number_integer()  ? value.get<int64_t>() >= INT32_MIN && value.get<int64_t>() <= INT32_MAX
                                   : true;
  if (!in_range) throw std::out_of_range("The workflow template id does not fit a 32-bit integer.");
  return value.get<int32_t>();
}

// Id, name and description must be present and be strings, else at() or get throws; an absent or
// null executor leaves the member as constructed.
pl_workflow_node read_node(const nlohmann::json& element) {
  pl_workflow_node node{pl_workflow_node_id()};
  node.node_id = pl_workflow_node_id(element.at(pl_workflow_node::m_key_node_id).get<std::string>());
  node.node_name = element.at(pl_workflow_node::m_key_node_name).get<std::string>();
  node.node_description = element.at(pl_workflow_node::m_key_node_description).get<std::string>();
  const auto executor = element.find(pl_workflow_node::m_key_node_executor);
  if (executor != element.end() && !executor->is_null()) node.node_executor = executor->get<std::string>();
  return node;
}

}  // namespace

pl_workflow_template::pl_workflow_template(const nlohmann::json& document) { read(document); }

pl_workflow_template::pl_workflow_template(const std::string& text) {
  // Exceptions are on and comments in the text count as syntax errors.
  read(nlohmann::json::parse(text, nullptr, true, false));
}

void pl_workflow_template::read(const nlohmann::json& document) {
  read_step(",when get m_template_id", [&] {
    // A document that is not an object passes here and fails in the nodes step, where at() throws
    // a type_error.
    if (!document.is_object()) return;
    const auto id = document.find(m_key_workflow_template_id);
    if (id != document.end() && !id->is_null()) m_template_id = read_template_id(*id);
  });
  read_step(",when get m_key_workflow_template_name", [&] {
    if (!document.is_object()) return;
    const auto name = document.find(m_key_workflow_template_name);
    if (name != document.end() && !name->is_null()) m_template_name = name->get<std::string>();
  });
  read_step(",when get workflow_nodes", [&] {
    const nlohmann::json& nodes = document.at(m_key_workflow_nodes);
    // Iterating visits an array's elements, an object's values in key order,
    // nothing for null, and any other value once.
    for (const nlohmann::json& element : nodes) m_nodes.push_back(read_node(element));
  });
}

nlohmann::json pl_workflow_template::to_json() const {
  nlohmann::json document;
  document[m_key_workflow_template_id] =
      m_template_id == 0 ? nlohmann::json(nullptr) : nlohmann::json(m_template_id);
  document[m_key_workflow_template_name] =
      m_template_name.empty() ? nlohmann::json(nullptr) : nlohmann::json(m_template_name);
  // Starting from an array makes a template without nodes write [] instead of null.
  nlohmann::json nodes = nlohmann::json::array();
  for (const pl_workflow_node& node : m_nodes) {
    nodes.push_back({{pl_workflow_node::m_key_node_id, node.node_id.to_stdString()},
                     {pl_workflow_node::m_key_node_name, node.node_name},
                     {pl_workflow_node::m_key_node_description, node.node_description},
                     {pl_workflow_node::m_key_node_executor, node.node_executor}});
  }
  document[m_key_workflow_nodes] = nodes;
  return document;
}
