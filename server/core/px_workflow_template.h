// pl_workflow_template: the JSON document of a workflow template, its id, its
// name and its approval nodes, and the key constants that are the one
// definition of the document's keys for the whole server.
//
// Reading a document of the wrong shape throws std::runtime_error naming the
// kind of the underlying error and the member being read; JSON text that
// does not parse throws the JSON library's parse_error unchanged.
//
// Thread safety: a plain value; the key constants are read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/core/px_workflow.h"

class pl_workflow_template {
 public:
  static constexpr const char* m_key_workflow_template_id = "workflow_template_id";
  static constexpr const char* m_key_workflow_template_name = "workflow_template_name";
  static constexpr const char* m_key_workflow_nodes = "workflow_nodes";

  explicit pl_workflow_template(const nlohmann::json& document);
  explicit pl_workflow_template(const std::string& text);
  explicit pl_workflow_template(const char* text) : pl_workflow_template(std::string(text)) {}
  pl_workflow_template(int32_t template_id, std::string name, std::vector<pl_workflow_node> nodes)
      : m_template_id(template_id), m_template_name(std::move(name)), m_nodes(std::move(nodes)) {}

  nlohmann::json to_json() const;
  // Indented by `indent` spaces per level; negative gives one line.
  std::string to_jsonString(int indent) const { return to_json().dump(indent); }

  int32_t getTemplateId() const { return m_template_id; }
  const std::string& getTemplateName() const { return m_template_name; }
  const std::vector<pl_workflow_node>& getNodes() const { return m_nodes; }

 private:
  void read(const nlohmann::json& document);

  int32_t m_template_id = 0;
  std::string m_template_name;
  std::vector<pl_workflow_node> m_nodes;
};
