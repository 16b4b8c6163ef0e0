// Check-out, undo check-out, check-in and update of materials, documents and
// suppliers (operations 900-950, 1000-1020, 1100-1120). One algorithm per
// operation serves the three kinds; each kind's texts are data beside it.
//
// Every handler needs a valid token with the ENGINEER or ADMINISTRATOR bit
// and changes the database whole or not at all; check-in and update answer
// with the stored record, the others with a status.
//
// Thread-safety: handlers run on the worker thread that owns their arguments.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_modify {

std::span<const px_handler_entry> handlerRows();

void crqw_checkout_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                       const px_tenantConfig* config);
void crqw_checkout_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                       const px_tenantConfig* config);
void crqw_checkout_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                       const px_tenantConfig* config);

// Only the user who checked the version out, or an administrator, may undo.
void crqw_undo_checkout_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);
void crqw_undo_checkout_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);
void crqw_undo_checkout_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);

// Only the user who checked the version out may check it in or update it.
void crqw_checkin_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);
void crqw_checkin_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);
void crqw_checkin_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);
void crqw_update_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);
void crqw_update_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);
void crqw_update_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);

}  // namespace work_modify
