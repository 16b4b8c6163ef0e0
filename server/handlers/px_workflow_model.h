// The approval-workflow model shared by creation, resubmission, audit and
// abandon: node numbering, the walk of a template's JSON document, and the
// table of the nine fixed template ids with the part kind each acts on and
// the transitions applied to its parts at creation, rejection and completion.
//
// A template id outside the table is a plain approval that changes no part.
// Reading a template never throws: a document that cannot be used comes back
// as a refusal naming the fault.
//
// Thread safety: the tables are immutable after their first use (built under
// the language's thread-safe static initialisation); the functions keep no
// state.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/handlers/px_part_tables.h"

enum class pl_part_kind { material = 0, document = 1, supplier = 2 };

// What a part kind means to the workflow statements, with the texts of the
// sites that differ only by kind.
struct pl_workflow_part_kind {
  pl_part_kind kind;
  const char* name;            // "material"
  const char* affected_table;  // "tbl_workflow_affected_material"
  const px_part_tables* tables;
};

const pl_workflow_part_kind& workflowPartKind(pl_part_kind kind);

// A life-cycle move of a list of parts on the caller's connection inside the
// caller's transaction: false when a part is refused or a statement failed.
// `user` becomes the modifier of rows the move inserts; moves that insert no
// row ignore it. A refused part is named in `refusal` (when given) with the
// rule it breaks.
using pl_part_transition = bool (*)(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                                    const std::string& user, std::string* refusal);

// The four transitions of one part kind.
struct pl_kind_transitions {
  pl_part_transition under_review = nullptr;
  pl_part_transition prototype = nullptr;
  pl_part_transition release = nullptr;
  pl_part_transition revise = nullptr;
};

// The transitions of the three kinds, by pl_part_kind.
using pl_lifecycle = std::array<pl_kind_transitions, 3>;

enum class pl_workflow_effect { release, prototype, revise };

// One fixed template id and what its workflow does to its affected parts.
struct pl_fixed_template {
  std::int32_t template_id;
  pl_part_kind kind;
  pl_workflow_effect effect;
  // Applied to the request's part list after the affected rows are written;
  // null when the parts stay as they are until completion (revise).
  pl_part_transition at_creation;
  // Applied to the affected parts when a node rejects; null when there is
  // nothing to undo (revise).
  pl_part_transition at_rejection;
  // Applied to the affected parts when the last step passes.
  pl_part_transition at_completion;
  // Critical log of a failed affected-row query at completion.
  const char* completion_query_log;
};

// The nine fixed templates over a set of transitions.
using pl_workflow_model = std::array<pl_fixed_template, 9>;
pl_workflow_model buildWorkflowModel(const pl_lifecycle& lifecycle);

// The server's model, over the life-cycle transitions of the part handlers.
const pl_workflow_model& workflowModel();

// The row of a fixed template id; null for a plain approval.
const pl_fixed_template* findFixedTemplate(const pl_workflow_model& model, std::int32_t template_id);

// Takes the part locks of the listed parts of one kind (px_lockParts: one
// global order), as every change of a part does before it reads the states
// it tests; false with the database's message in `error` when it failed.
bool lockWorkflowParts(PGconn* conn, pl_part_kind kind, const std::vector<std::int64_t>& part_numbers,
                       std::string& error);

// Removes the under-review versions of the listed parts of one kind; a part
// left without a latest row gets the mark on its highest remaining version,
// and a part whose mark another version took meanwhile (a new version of a
// lower number, or its check-out) keeps it there. Each part ends with
// exactly one latest row.
bool removeUnderReviewVersions(PGconn* conn, pl_part_kind kind,
                               const std::vector<std::int64_t>& part_numbers);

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
