// Check-in (operations 1000, 1010, 1020) and update (1100, 1110, 1120) of
// materials, documents and suppliers: the checked-out version is replaced
// whole by the client's record, which comes back as stored. One algorithm
// serves both operations and the three kinds; each kind's texts are data
// beside it.
//
// Every handler needs a valid token with the ENGINEER or ADMINISTRATOR bit;
// only the user who checked the version out may check it in or update it.
// A replacement is stored whole or not at all.
//
// Thread-safety: handlers run on the worker thread that owns their arguments.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_checkin {

std::span<const px_handler_entry> handlerRows();

void crqw_checkin_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);
void crqw_checkin_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);
void crqw_checkin_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const px_tenantConfig* config);

// An update stores the record and leaves the version checked out.
void crqw_update_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);
void crqw_update_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);
void crqw_update_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                     const px_tenantConfig* config);

}  // namespace work_checkin
