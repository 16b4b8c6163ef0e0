// px_work_account: the account requests of the client protocol.
//
// crqw_login (400) checks the tenant, the account and its password against the
// tenant's tbl_employee and has the session thread open the session;
// crqw_logout (410) verifies the token and ends its session; crqw_create_new_account
// (420) lets an administrator add an account. Each handler answers with exactly
// one frame on the request socket.
//
// Thread-safety: handlers run on the worker thread that owns every argument.
#pragma once

#include <libpq-fe.h>

#include <span>
#include <string>

#include "server/runtime/px_handler.h"

class px_bufferPool;
class px_tenantConfig;

namespace work_acount {

// The rows of 400, 410 and 420 for the operation table.
std::span<const px_handler_entry> handlerRows();

void crqw_login(void* session_socket, void* request_socket, px_bufferPool* pool,
                const px_tenantConfig* config);
void crqw_logout(void* session_socket, void* request_socket, px_bufferPool* pool,
                 const px_tenantConfig* config);
void crqw_create_new_account(void* session_socket, void* request_socket, px_bufferPool* pool,
                             const px_tenantConfig* config);

// Whether tbl_employee holds the account. A failed query counts as false.
bool isUserNameExist(const std::string& user_id, PGconn* conn);

// Whether the password matches the account's stored Argon2id hash.
bool verifyPassword(const std::string& user_id, const std::string& password, PGconn* conn);

}  // namespace work_acount
