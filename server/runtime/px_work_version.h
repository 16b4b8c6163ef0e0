// The two version operations of the client port.
//
// crqw_client_version (4000): a logged-in client asks for the server's version;
// answered [4001, 26, 10, 2] for an accepted token, else [100, 4000, 8,
// "incorrect token"]. crqw_server_version (4005): the console's status probe,
// needing no session; answered with the two raw frames "version" and "26.10.2".
//
// Thread-safety: handlers run on the worker thread that owns every argument.
#pragma once

#include <span>
#include <string>

#include "server/runtime/px_handler.h"

class px_bufferPool;

namespace work_client {

// The rows of 4000 and 4005 for the operation table.
std::span<const px_handler_entry> handlerRows();

void crqw_client_version(void* session_socket, void* request_socket, px_bufferPool* pool);
void crqw_server_version(void* session_socket, void* request_socket, px_bufferPool* pool);

// "major.minor.build" of the build constants.
std::string versionText();

}  // namespace work_client
