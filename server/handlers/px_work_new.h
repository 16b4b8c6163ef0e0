// Creation of materials, documents and suppliers with an allocated part
// number (operations 500, 520, 540; answered with the stored record) and
// storing a new version written whole by the client (510, 530, 550;
// answered with a status). One algorithm per operation serves the three
// kinds; each kind's texts are data beside it.
//
// Every handler needs a valid token with the ENGINEER or ADMINISTRATOR bit;
// the acting user becomes the modifier; a change is stored whole or not at
// all.
//
// Thread-safety: handlers run on the worker thread that owns their arguments.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_new {

std::span<const px_handler_entry> handlerRows();

void crqw_new_mat(void* session_socket, void* request_socket, px_bufferPool* pool,
                  const px_tenantConfig* config);
void crqw_new_doc(void* session_socket, void* request_socket, px_bufferPool* pool,
                  const px_tenantConfig* config);
void crqw_new_sup(void* session_socket, void* request_socket, px_bufferPool* pool,
                  const px_tenantConfig* config);

void crqw_new_mat_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);
void crqw_new_doc_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);
void crqw_new_sup_version(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);

}  // namespace work_new
