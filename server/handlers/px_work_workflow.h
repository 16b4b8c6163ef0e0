// px_work_workflow: the workflow request handlers -- creation (560) and
// resubmission (570), audit (960), abandon (970) and reading a notification
// (1130) -- and their rows of the operation table.
//
// Each runs in the request frame (token, rights, the caller's account name,
// the tenant's connection) and answers exactly one reply: its typed record or
// [100, op, code, text]. Starting or resubmitting a workflow needs the
// ENGINEER or ADMINISTRATOR bit; the acting user is always the session's
// account, and when the session thread gives none nothing is stored and the
// reply is code 2.
//
// Thread-safety: handlers run on the worker thread that owns every argument.
#pragma once

#include <span>

#include "server/runtime/px_handler.h"

namespace work_workflow {

void crqw_create_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                          const px_tenantConfig* config);
void crqw_resubmit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);
void crqw_audit_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                         const px_tenantConfig* config);
void crqw_abandon_workflow(void* session_socket, void* request_socket, px_bufferPool* pool,
                           const px_tenantConfig* config);
void crqw_read_notification(void* session_socket, void* request_socket, px_bufferPool* pool,
                            const px_tenantConfig* config);

// The five rows of the workflow handlers.
std::span<const px_handler_entry> handlerRows();

}  // namespace work_workflow
