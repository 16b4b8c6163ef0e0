#include "server/handlers/px_workflow_model.h"

#include <spdlog/spdlog.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "server/core/pgBind.h"
#include "server/core/px_workflow.h"
#include "server/core/px_workflow_template.h"
#include "server/handlers/px_part_lock.h"

namespace {

constexpr std::array<pl_workflow_part_kind, 3> part_kinds = {{
    {pl_part_kind::material, "material", "tbl_workflow_affected_material", &k_material_tables},
    {pl_part_kind::document, "document", "tbl_workflow_affected_document", &k_document_tables},
    {pl_part_kind::supplier, "supplier", "tbl_workflow_affected_supplier", &k_supplier_tables},
}};

// The rejection's clean-up: the under-review rows go, then every part that
// lost one and has no latest row left gets the mark on its highest version.
// A part whose latest row is another version keeps it: a new version (of a
// lower number, say) or that version's check-out took the mark while the
// part was under review, and moving the mark away would hide it. So the mark
// is only ever set where none is, and the unique latest index, checked row
// by row, cannot refuse the clean-up.
struct removal_statements {
  std::string remove;
  std::string mark_highest;
};

removal_statements removal_sql(const pl_workflow_part_kind& kind) {
  const std::string table(kind.tables->table);
  return {"DELETE FROM " + table +
              " WHERE part_number = ANY($1::BIGINT[]) AND release_status = 'U' RETURNING part_number",
          "UPDATE " + table +
              " t SET is_latest = TRUE WHERE t.part_number = ANY($1::BIGINT[]) AND t.version = "
              "(SELECT max(h.version) FROM " +
              table +
              " h WHERE h.part_number = t.part_number) "
              "AND NOT EXISTS (SELECT 1 FROM " +
              table + " l WHERE l.part_number = t.part_number AND l.is_latest)"};
}

constexpr const char* removal_failure_log[3] = {
    "3c5b9da7_e5eb_4959_8f3d_6b8ad9d04e05:Failed to query data from tbl_workflow_affected_material",
    "91fc91b8_388d_4cbc_b401_35d5abad542e:Failed to query data from tbl_workflow_affected_document",
    "c85d12c7_475a_418f_b4ac_91f863526a81:Failed to query data from tbl_workflow_affected_supplier",
};

template <pl_part_kind Kind>
bool remove_under_review(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string&,
                         std::string*) {
  return removeUnderReviewVersions(conn, Kind, part_numbers);
}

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
  for (const nlohmann::json& node : document.at(pl_workflow_template::m_key_workflow_nodes)) {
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

const pl_workflow_part_kind& workflowPartKind(pl_part_kind kind) {
  return part_kinds[static_cast<int>(kind)];
}

pl_workflow_model buildWorkflowModel(const pl_lifecycle& lifecycle) {
  using enum pl_part_kind;
  using enum pl_workflow_effect;
  const auto& mat = lifecycle[0];
  const auto& doc = lifecycle[1];
  const auto& sup = lifecycle[2];
  return {{
      {-1, material, release, mat.under_review, &remove_under_review<material>, mat.release,
       "81a06c37_e906_49af_8444_6f3ce609deba:Failed to query data from tbl_workflow_affected_material"},
      {-2, material, prototype, mat.under_review, &remove_under_review<material>, mat.prototype,
       "c74809a7_252d_41a0_87b1_9d461ee180a4:Failed to query data from tbl_workflow_affected_material"},
      {-3, material, revise, nullptr, nullptr, mat.revise,
       "293f0b88_4989_44d7_8b08_002dcdf6077e:Failed to query data from tbl_workflow_affected_material"},
      {-100, document, release, doc.under_review, &remove_under_review<document>, doc.release,
       "36fd2f1e_0f78_4c69_b2b7_65a6f16024bc:Failed to query data from tbl_workflow_affected_document"},
      {-101, document, prototype, doc.under_review, &remove_under_review<document>, doc.prototype,
       "38ddfc17_cdd0_4885_adfa_d57516ae15b1:Failed to query data from tbl_workflow_affected_document"},
      {-102, document, revise, nullptr, nullptr, doc.revise,
       "9cdb7584_c939_490f_a384_7c6ac209fe43:Failed to query data from tbl_workflow_affected_document"},
      {-200, supplier, release, sup.under_review, &remove_under_review<supplier>, sup.release,
       "3e620ced_b673_4ac1_ba1c_d8dde1010b3e:Failed to query data from tbl_workflow_affected_supplier"},
      {-201, supplier, prototype, sup.under_review, &remove_under_review<supplier>, sup.prototype,
       "d0a14878_3ed5_4165_8cfd_e96f368f0e08:Failed to query data from tbl_workflow_affected_supplier"},
      {-202, supplier, revise, nullptr, nullptr, sup.revise,
       "f47b8129_fea5_4bf7_9871_64c78c6308b3:Failed to query data from tbl_workflow_affected_supplier"},
  }};
}

const pl_fixed_template* findFixedTemplate(const pl_workflow_model& model, std::int32_t template_id) {
  for (const pl_fixed_template& row : model) {
    if (row.template_id == template_id) return &row;
  }
  return nullptr;
}

bool lockWorkflowParts(PGconn* conn, pl_part_kind kind, const std::vector<std::int64_t>& part_numbers,
                       std::string& error) {
  const px_part_type type = part_kinds[static_cast<int>(kind)].tables->type;
  std::vector<px_part_ref> refs;
  refs.reserve(part_numbers.size());
  for (const std::int64_t part_number : part_numbers) refs.push_back({type, part_number});
  return px_lockParts(conn, refs, &error);
}

bool removeUnderReviewVersions(PGconn* conn, pl_part_kind kind,
                               const std::vector<std::int64_t>& part_numbers) {
  static const std::array<removal_statements, 3> sql = {
      removal_sql(part_kinds[0]), removal_sql(part_kinds[1]), removal_sql(part_kinds[2])};
  const int index = static_cast<int>(kind);
  pgBind statement(conn);
  statement.bindArray(part_numbers);
  const auto failed = [&] {
    SPDLOG_CRITICAL("{}:{}", removal_failure_log[index], statement.getErrMsg());
    return false;
  };
  if (statement.execute(sql[index].remove) != PQErrorCode::OK) return failed();
  std::vector<std::int64_t> removed;
  removed.reserve(statement.getResNrow());
  for (int row = 0; row < statement.getResNrow(); ++row)
    removed.push_back(statement.get<std::int64_t>(row, 0));
  if (removed.empty()) return true;
  statement.reset();
  statement.bindArray(removed);
  if (statement.execute(sql[index].mark_highest) != PQErrorCode::OK) return failed();
  return true;
}

namespace pl_workflow_numbering {

std::int32_t nodeNumber(std::string_view text) {
  const pl_workflow_node_id id(text);
  return id ? id.toInt32() : 0;
}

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
      walk.nodes.push_back({node.node_id ? node.node_id.toInt32() : 0, node.node_name, node.node_description,
                            node.node_executor});
    }
    return walk;
  } catch (const std::exception& e) {
    return pl_template_fault{std::string("the template cannot be read: ") + e.what()};
  }
}
