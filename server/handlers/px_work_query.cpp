/*
 * Binds the query operation codes to the handlers that answer them, and hands the table out
 * through handlerRows. The rows hold only a code and a function pointer; the work of each query is
 * done in the handler.
 */
#include "server/handlers/px_work_query.h"

namespace work_query {
namespace {

using op = px_operation_type;

// The rows are grouped by subject: accounts, materials, documents, suppliers, workflows,
// notifications. The last row breaks the naming pattern: CRQW_WORKFLOW_TODO has no QUERY in its
// name, yet its handler is crqw_query_wfw_todo.
constexpr px_handler_entry k_rows[] = {
    {code(op::CRQW_QUERY_ALL_ACCOUNT), &crqw_query_all_account},
    {code(op::CRQW_QUERY_MAT_NEWEST_VERSION), &crqw_query_mat_newest_version},
    {code(op::CRQW_QUERY_MAT_BRIEF_INFO), &crqw_query_mat_brief_info},
    {code(op::CRQW_QUERY_MAT_BRIEF_INFO_WITH_BOM), &crqw_query_mat_brief_info_with_bom},
    {code(op::CRQW_QUERY_MAT_ALL_VERSION), &crqw_query_mat_all_version},
    {code(op::CRQW_QUERY_MAT_SP_VERSION), &crqw_query_mat_sp_version},
    {code(op::CRQW_QUERY_MAT_BASE_MODIFIER), &crqw_query_mat_base_modifier},
    {code(op::CRQW_QUERY_MAT_FUZZY), &crqw_query_mat_fuzzy},
    {code(op::CRQW_QUERY_DOC_NEWEST_VERSION), &crqw_query_doc_newest_version},
    {code(op::CRQW_QUERY_DOC_BRIEF_INFO), &crqw_query_doc_brief_info},
    {code(op::CRQW_QUERY_DOC_ALL_VERSION), &crqw_query_doc_all_version},
    {code(op::CRQW_QUERY_DOC_SP_VERSION), &crqw_query_doc_sp_version},
    {code(op::CRQW_QUERY_DOC_BASE_MODIFIER), &crqw_query_doc_base_modifier},
    {code(op::CRQW_QUERY_DOC_FUZZY), &crqw_query_doc_fuzzy},
    {code(op::CRQW_QUERY_SUP_NEWEST_VERSION), &crqw_query_sup_newest_version},
    {code(op::CRQW_QUERY_SUP_BRIEF_INFO), &crqw_query_sup_brief_info},
    {code(op::CRQW_QUERY_SUP_ALL_VERSION), &crqw_query_sup_all_version},
    {code(op::CRQW_QUERY_SUP_SP_VERSION), &crqw_query_sup_sp_version},
    {code(op::CRQW_QUERY_SUP_BASE_MODIFIER), &crqw_query_sup_base_modifier},
    {code(op::CRQW_QUERY_SUP_FUZZY), &crqw_query_sup_fuzzy},
    {code(op::CRQW_QUERY_WORKFLOW), &crqw_query_workflow},
    {code(op::CRQW_QUERY_WFW_BRIEF_INFO), &crqw_query_wfw_brief_info},
    {code(op::CRQW_QUERY_WFW_MINE), &crqw_query_wfw_mine},
    {code(op::CRQW_QUERY_WFW_MY_AUDIT), &crqw_query_wfw_my_audit},
    {code(op::CRQW_QUERY_WFW_FUZZY), &crqw_query_wfw_fuzzy},
    {code(op::CRQW_QUERY_NOTIFICATION), &crqw_query_notification},
    {code(op::CRQW_WORKFLOW_TODO), &crqw_query_wfw_todo},
};

}  // namespace

// The span points into k_rows, which has static storage, so it stays valid for the whole run and
// the caller has nothing to free.
std::span<const px_handler_entry> handlerRows() { return k_rows; }

}  // namespace work_query
