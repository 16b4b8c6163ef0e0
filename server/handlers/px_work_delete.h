// Deletion of one version of a part (700, 720, 740) or of every version
// (710, 730, 750). Administrators only. Deleting one version ignores its
// states and moves the latest mark to the highest remaining version in the
// same transaction; deleting a whole part is refused while any version is
// prototype or released. Both run in one transaction under the part's lock
// (px_part_lock), the lock check-out takes too, so a whole-part delete either
// removes every version or is refused. The under-review row of a pending
// workflow's part is not deleted. Every handler answers with a status.
//
// Thread-safety: handlers run on the worker thread that owns their arguments.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_delete {

std::span<const px_handler_entry> handlerRows();

void crqw_delete_mat_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_delete_mat_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                 const px_tenantConfig* config);
void crqw_delete_doc_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_delete_doc_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                 const px_tenantConfig* config);
void crqw_delete_sup_sp_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_delete_sup_all_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                                 const px_tenantConfig* config);

}  // namespace work_delete
