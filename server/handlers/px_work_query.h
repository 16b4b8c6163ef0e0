// work_query: the read-only request handlers -- materials, documents and
// suppliers (full and brief records, versions, searches), workflows, the
// to-do list, notifications and the account list.
//
// Every handler runs in the request frame (px_request_frame.h): decode, token
// (code 8), the tenant's connection, its statements, exactly one reply. No
// query consults the caller's role and none opens a transaction. The part
// record readers are in px_part_readers.h.
//
// Thread-safety: handlers run on the worker thread that owns every argument.
#pragma once

#include <span>

#include "server/handlers/px_work_query_workflow.h"  // IWYU pragma: export (getWorkflowInfo)
#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_query {

// The rows of every query operation for the operation table.
std::span<const px_handler_entry> handlerRows();

#define QV_QUERY_HANDLER(name) \
  void name(void* session_socket, void* request_socket, px_bufferPool* pool, const px_tenantConfig* config);
QV_QUERY_HANDLER(crqw_query_all_account)              // 430
QV_QUERY_HANDLER(crqw_query_mat_newest_version)       // 1300
QV_QUERY_HANDLER(crqw_query_mat_brief_info)           // 1320
QV_QUERY_HANDLER(crqw_query_mat_brief_info_with_bom)  // 1330
QV_QUERY_HANDLER(crqw_query_mat_all_version)          // 1350
QV_QUERY_HANDLER(crqw_query_mat_sp_version)           // 1360
QV_QUERY_HANDLER(crqw_query_mat_base_modifier)        // 1370
QV_QUERY_HANDLER(crqw_query_mat_fuzzy)                // 1480
QV_QUERY_HANDLER(crqw_query_doc_newest_version)       // 1490
QV_QUERY_HANDLER(crqw_query_doc_brief_info)           // 1500
QV_QUERY_HANDLER(crqw_query_doc_all_version)          // 1510
QV_QUERY_HANDLER(crqw_query_doc_sp_version)           // 1520
QV_QUERY_HANDLER(crqw_query_doc_base_modifier)        // 1530
QV_QUERY_HANDLER(crqw_query_doc_fuzzy)                // 1540
QV_QUERY_HANDLER(crqw_query_sup_newest_version)       // 1550
QV_QUERY_HANDLER(crqw_query_sup_brief_info)           // 1560
QV_QUERY_HANDLER(crqw_query_sup_all_version)          // 1570
QV_QUERY_HANDLER(crqw_query_sup_sp_version)           // 1580
QV_QUERY_HANDLER(crqw_query_sup_base_modifier)        // 1590
QV_QUERY_HANDLER(crqw_query_sup_fuzzy)                // 1600
QV_QUERY_HANDLER(crqw_query_workflow)                 // 1700
QV_QUERY_HANDLER(crqw_query_wfw_brief_info)           // 1710
QV_QUERY_HANDLER(crqw_query_wfw_mine)                 // 1720
QV_QUERY_HANDLER(crqw_query_wfw_my_audit)             // 1730
QV_QUERY_HANDLER(crqw_query_wfw_fuzzy)                // 1740
QV_QUERY_HANDLER(crqw_query_notification)             // 1750
QV_QUERY_HANDLER(crqw_query_wfw_todo)                 // 1760
#undef QV_QUERY_HANDLER

}  // namespace work_query
