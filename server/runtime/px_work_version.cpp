#include "server/runtime/px_work_version.h"

#include <zmq.h>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_version.h"
#include "server/runtime/px_work_session.h"

namespace work_client {

std::string versionText() {
  return std::to_string(version::m_major_version) + "." + std::to_string(version::m_minor_version) + "." +
         std::to_string(version::m_build_version);
}

void crqw_client_version(void* session_socket, void* request_socket, px_bufferPool* pool) {
  mx_CRQW_client_version request;
  msg::deserialized(pool->getHeaderData(), pool->getHeaderSize(), request);
  auto verdict = work_session::verify_token(session_socket, request.token);
  if (verdict && verdict->valid) {
    verdict.reset();
    mx_WRPC_client_version reply;
    reply.major_version = version::m_major_version;
    reply.minor_version = version::m_minor_version;
    reply.build_version = version::m_build_version;
    pool->sendMsg(request_socket, reply, 0);
    return;
  }
  mx_executeInfo refused;
  refused.request_op = px_operation_type::CRQW_CLIENT_VERSION;
  refused.code = 8;
  refused.message = "incorrect token";
  pool->sendMsg(request_socket, refused, 0);
}

void crqw_server_version(void*, void* request_socket, px_bufferPool*) {
  static constexpr char tag[] = "version";
  static const std::string text = versionText();
  zmq_send(request_socket, tag, sizeof tag - 1, ZMQ_SNDMORE);
  zmq_send(request_socket, text.data(), text.size(), 0);
}

}  // namespace work_client
