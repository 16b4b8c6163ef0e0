// libFuzzer target: the workflow template text a client sends with a
// workflow creation or resubmission (560/570), read the way the handler
// reads it before anything touches the database. A text either walks into
// a template, whose numbered nodes each lie in exactly one step, or is refused with
// a reason; a template document that reads also writes and reads back the
// same.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <variant>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "server/core/px_workflow_template.h"
#include "server/handlers/px_workflow_model.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

void walk(std::string_view text) {
  const auto walked = walkTemplate(text);
  if (const auto* fault = std::get_if<pl_template_fault>(&walked)) {
    require(!fault->reason.empty());
    return;
  }
  const pl_template_walk& walk = std::get<pl_template_walk>(walked);
  require(walk.executors().size() == walk.nodes.size());
  // Each node with a node id lies in exactly one step.
  std::set<std::int32_t> steps;
  std::size_t numbered = 0;
  for (const pl_template_node& node : walk.nodes) {
    if (node.node_id <= 0) continue;
    steps.insert(pl_workflow_numbering::stepOf(node.node_id));
    ++numbered;
  }
  std::size_t listed = 0;
  for (const std::int32_t step : steps) listed += walk.nodesOfStep(step).size();
  require(listed == numbered);
}

void read_document(const std::string& text) {
  try {
    const pl_workflow_template read(text);
    const pl_workflow_template again(read.to_jsonString(-1));
    require(again.to_json() == read.to_json());
  } catch (const nlohmann::json::exception&) {
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  spdlog::set_level(spdlog::level::off);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = quorvex_fuzz::text_of(data, size);
  walk(text);
  read_document(std::string(text));
  return 0;
}
