/*
 * Creates, hands over and ends one ZeroMQ context, with a null context_ marking a wrapper that has
 * nothing left to close.
 */
#include "px_zmqCtx.h"

#include <zmq.h>

#include <stdexcept>
#include <string>
#include <utility>

px_zmqCtx::px_zmqCtx() : context_(zmq_ctx_new()) {
  if (context_ == nullptr)
    throw std::runtime_error(std::string("Failed to create ZMQ context: ") + zmq_strerror(zmq_errno()));
}

px_zmqCtx::~px_zmqCtx() { closeContext(); }

px_zmqCtx::px_zmqCtx(px_zmqCtx&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

px_zmqCtx& px_zmqCtx::operator=(px_zmqCtx&& other) noexcept {
  if (this != &other) {
    closeContext();
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void px_zmqCtx::closeContext() noexcept {
  if (context_ == nullptr) return;
  // Shutdown makes blocking socket calls return ETERM, so their threads can close the sockets that
  // destroy waits for.
  zmq_ctx_shutdown(context_);
  zmq_ctx_destroy(context_);
  context_ = nullptr;
}
