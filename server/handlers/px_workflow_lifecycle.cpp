// The server's workflow model over the part handlers' life-cycle transitions,
// and the supporting functions that use it.
#include "server/handlers/px_lifecycle.h"
#include "server/handlers/px_workflow_model.h"
#include "server/handlers/px_workflow_writers.h"

namespace {

// Release and prototype insert no row, so they take no modifier.
template <bool (*Move)(PGconn*, const std::vector<std::int64_t>&, std::string*)>
bool in_place(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string&,
              std::string* refusal) {
  return Move(conn, part_numbers, refusal);
}

}  // namespace

const pl_workflow_model& workflowModel() {
  using namespace work_modify;
  static const pl_workflow_model model = buildWorkflowModel({{
      {&under_review_mat, &in_place<&prototype_mat>, &in_place<&release_mat>, &revise_mat},
      {&under_review_doc, &in_place<&prototype_doc>, &in_place<&release_doc>, &revise_doc},
      {&under_review_sup, &in_place<&prototype_sup>, &in_place<&release_sup>, &revise_sup},
  }});
  return model;
}

namespace work_modify {

bool clearOnWorkflowRejected(PGconn* conn, std::int64_t workflow_id) {
  return clearOnWorkflowRejected(conn, workflow_id, workflowModel());
}

bool performPassInWorkflow(PGconn* conn, std::int64_t workflow_id, const std::string& creator) {
  return completeWorkflowParts(conn, workflow_id, creator, workflowModel()) == pl_completion::applied;
}

}  // namespace work_modify
