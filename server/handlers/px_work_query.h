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

// Materials, documents and suppliers (px_work_query_parts.cpp).
// The newest version of each listed number, as full records: materials by
// is_latest, documents and suppliers by the highest version (1300, 1490, 1550).
void crqw_query_mat_newest_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                   const px_tenantConfig* config);
void crqw_query_doc_newest_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                   const px_tenantConfig* config);
void crqw_query_sup_newest_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                   const px_tenantConfig* config);

// Brief records of the listed numbers, newest or the exact pairs (1320, 1500, 1560).
void crqw_query_mat_brief_info(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);
void crqw_query_doc_brief_info(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);
void crqw_query_sup_brief_info(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);

// One material brief record with its BOM lines (1330).
void crqw_query_mat_brief_info_with_bom(void* session_socket, void* request_socket, px_bufferPool* pool,
                                        const px_tenantConfig* config);

// Every version of one number, as brief records (1350, 1510, 1570).
void crqw_query_mat_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_query_doc_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_query_sup_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);

// The listed number-version pairs, as full records (1360, 1520, 1580).
void crqw_query_mat_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);
void crqw_query_doc_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);
void crqw_query_sup_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);

// The parts a modifier last changed, as brief records (1370, 1530, 1590).
void crqw_query_mat_base_modifier(void* session_socket, void* request_socket, px_bufferPool* pool,
                                  const px_tenantConfig* config);
void crqw_query_doc_base_modifier(void* session_socket, void* request_socket, px_bufferPool* pool,
                                  const px_tenantConfig* config);
void crqw_query_sup_base_modifier(void* session_socket, void* request_socket, px_bufferPool* pool,
                                  const px_tenantConfig* config);

// Searches of the latest rows by text fields (1480, 1540, 1600).
void crqw_query_mat_fuzzy(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);
void crqw_query_doc_fuzzy(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);
void crqw_query_sup_fuzzy(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);

// The account list (430), the to-do list (1760) and notifications (1750):
// px_work_query_inbox.cpp.
void crqw_query_all_account(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);
void crqw_query_wfw_todo(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config);
void crqw_query_notification(void* session_socket, void* request_socket, px_bufferPool* pool,
                             const px_tenantConfig* config);

// Workflows (1700-1740): px_work_query_wfw.cpp.
void crqw_query_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config);
void crqw_query_wfw_brief_info(void* session_socket, void* request_socket, px_bufferPool* pool,
                               const px_tenantConfig* config);
void crqw_query_wfw_mine(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config);
void crqw_query_wfw_my_audit(void* session_socket, void* request_socket, px_bufferPool* pool,
                             const px_tenantConfig* config);
void crqw_query_wfw_fuzzy(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);

}  // namespace work_query
