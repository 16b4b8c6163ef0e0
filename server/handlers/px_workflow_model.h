// The approval-workflow model shared by creation, resubmission, audit and
// abandon: node numbering, the walk of a template's JSON document, and the
// table of the nine fixed template ids with the part kind each acts on and
// what its workflow does to its parts (its effect).
//
// A template id outside the table is a plain approval that changes no part.
// A row names its kind and its effect as tags, so a step over the row's parts
// is one template over the two, visited once (std::visit) where the row is
// read. Reading a template never throws: a document that cannot be used comes
// back as a refusal naming the fault.
//
// Thread safety: constants and functions without state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/handlers/px_part_kind.h"

// The workflow's table of the affected parts of a kind.
template <class Kind>
struct pl_affected;
template <>
struct pl_affected<px_mat_kind> {
  static constexpr std::string_view table = "tbl_workflow_affected_material";
};
template <>
struct pl_affected<px_doc_kind> {
  static constexpr std::string_view table = "tbl_workflow_affected_document";
};
template <>
struct pl_affected<px_sup_kind> {
  static constexpr std::string_view table = "tbl_workflow_affected_supplier";
};

// The life-cycle moves (px_lifecycle.h), only named here: the template
// fuzzer builds this model with a clang that lacks std::source_location,
// which px_lifecycle.h needs through px_result.
struct px_prototype_move;
struct px_release_move;
struct px_revise_move;

// What a fixed template's workflow does to its affected parts: the move
// applied when the last step passes, and whether the parts go under review
// at creation (and come back out of review when a node rejects). A revise
// leaves the parts as they are until completion.
struct pl_release_effect {
  using completion_move = px_release_move;
  static constexpr bool reviews = true;
};
struct pl_prototype_effect {
  using completion_move = px_prototype_move;
  static constexpr bool reviews = true;
};
struct pl_revise_effect {
  using completion_move = px_revise_move;
  static constexpr bool reviews = false;
};

using pl_any_kind = std::variant<px_mat_kind, px_doc_kind, px_sup_kind>;
using pl_any_effect = std::variant<pl_release_effect, pl_prototype_effect, pl_revise_effect>;

// One fixed template id, the kind of parts its workflow acts on and its
// effect.
struct pl_fixed_template {
  std::int32_t template_id;
  pl_any_kind kind;
  pl_any_effect effect;

  bool reviews() const {
    return std::visit([](auto effect) { return decltype(effect)::reviews; }, effect);
  }
};

// The row of a fixed template id; null for a plain approval.
const pl_fixed_template* findFixedTemplate(std::int32_t template_id);

// Node numbering: a node id text major[.minor] is stored as
// major * 1000 + minor; text that is no node id counts as 0.
namespace pl_workflow_numbering {

inline constexpr std::int32_t submitter_node = 1000;  // node "1"
inline constexpr std::int32_t abandon_node = 999999;  // node "999.999"

std::int32_t nodeNumber(std::string_view text);
// The text of a stored node id: "2" for 2000, "2.1" for 2001.
std::string nodeText(std::int32_t node);
// The step (major number) of a stored node id.
inline constexpr std::int32_t stepOf(std::int32_t node) { return node / 1000; }
// Whether a stored node id lies in step `step` (step*1000 .. step*1000+999).
inline constexpr bool inStep(std::int32_t node, std::int32_t step) {
  return stepOf(node) == step && node > 0;
}

}  // namespace pl_workflow_numbering

// One node of a template as the workflow statements use it.
struct pl_template_node {
  std::int32_t node_id = 0;  // stored form; 0 for text that is no node id
  std::string node_name;
  std::string node_description;
  std::string node_executor;
};

// A template document that has every key of the right type.
struct pl_template_walk {
  std::int32_t template_id = 0;
  std::string template_name;
  std::vector<pl_template_node> nodes;  // in document order

  // The nodes of one step, in document order.
  std::vector<pl_template_node> nodesOfStep(std::int32_t step) const;
  // The executor of every node, in document order, duplicates kept.
  std::vector<std::string> executors() const;
  // The nodes that audits will open, in document order: step 2 (opened with
  // the workflow) and each later step up to the first step without a node
  // (a pass never skips a step, so nodes behind that gap never open).
  std::vector<pl_template_node> openedNodes() const;
};

// Why a template document cannot be used.
struct pl_template_fault {
  std::string reason;
};

// Parses and checks a template's JSON text: a top-level object with
// "workflow_template_id" (an integer within 32 bits), "workflow_template_name"
// (text) and "workflow_nodes" (an array of objects each with the texts
// "node_id", "node_name", "node_description" and "node_executor").
std::variant<pl_template_walk, pl_template_fault> walkTemplate(std::string_view json_text);

// Why a new workflow of this template could never end: it has no node in
// step 2, the step that its first audit decides (node 1 is the submitter's
// own and passed at once). Nothing when some node opens with the workflow.
std::optional<pl_template_fault> unendingTemplateFault(const pl_template_walk& walk);
