/*
 * Answers the two version requests, one as a typed reply through the common request frame, the
 * other as two raw frames written straight to the socket. Both take their numbers from the version
 * constants.
 */
#include "server/runtime/px_work_version.h"

#include <zmq.h>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_account_messages.h"
#include "server/runtime/px_request_frame.h"
#include "server/runtime/px_version.h"

namespace work_client {

// Joins the parts with dots: 1, 4 and 27 would give "1.4.27".
std::string versionText() {
  return std::to_string(version::m_major_version) + "." + std::to_string(version::m_minor_version) + "." +
         std::to_string(version::m_build_version);
}

namespace {

constexpr px_frame_options k_client_version_frame{.connection = false};

// Static storage is required, since handlerRows() returns a span over these rows. Their order is
// free, because installing the table sorts it by code.
constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_CLIENT_VERSION), &crqw_client_version},
    {code(px_operation_type::CRQW_SERVER_VERSION), &crqw_server_version},
};

}  // namespace

std::span<const px_handler_entry> handlerRows() { return k_rows; }

void crqw_client_version(void* session_socket, void* request_socket, px_bufferPool* pool) {
  px_serve<mx_CRQW_client_version>({session_socket, request_socket, pool}, k_client_version_frame,
                                   [](auto& call) {
                                     mx_WRPC_client_version reply;
                                     reply.major_version = version::m_major_version;
                                     reply.minor_version = version::m_minor_version;
                                     reply.build_version = version::m_build_version;
                                     return call.reply(reply);
                                   });
}

// The status probe needs no session: its answer is two raw frames.
void crqw_server_version(void*, void* request_socket, px_bufferPool*) {
  static constexpr char tag[] = "version";
  // Built on the first call and reused; C++ makes this initialisation thread-safe, so several
  // workers may enter at once.
  static const std::string text = versionText();
  // Sends 7 bytes, without the terminating null. ZMQ_SNDMORE joins both frames into one message,
  // so the REP socket has replied only after the second send.
  zmq_send(request_socket, tag, sizeof tag - 1, ZMQ_SNDMORE);
  zmq_send(request_socket, text.data(), text.size(), 0);
}

}  // namespace work_client
