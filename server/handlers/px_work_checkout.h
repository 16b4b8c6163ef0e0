// Check-out (operations 900, 910, 920) and undo check-out (930, 940, 950) of
// materials, documents and suppliers: a check-out copies the latest version
// with its child rows to the next minor version, checked out to the caller;
// an undo deletes that copy again. Both answer with a status. One algorithm
// per operation serves the three kinds; each kind's texts are data beside it.
//
// Every handler needs a valid token with the ENGINEER or ADMINISTRATOR bit
// and changes the database whole or not at all.
//
// Thread-safety: handlers run on the worker thread that owns their arguments.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_checkout {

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

}  // namespace work_checkout
