// px_zmqCtx owns one ZeroMQ context.
//
// The context must outlive every socket created in it: declare it before the
// sockets so that it is destroyed after them (zmq_ctx_destroy waits until all
// sockets of the context are closed).
//
// Thread-safety: get() may be shared between threads (ZeroMQ contexts are
// thread-safe); closing, moving and destroying the wrapper itself must be done
// by one thread while no other thread uses the wrapper.
#pragma once

class px_zmqCtx {
 public:
  // zmq_ctx_new; throws std::runtime_error
  // "Failed to create ZMQ context: " + zmq_strerror(zmq_errno()).
  px_zmqCtx();
  ~px_zmqCtx();

  px_zmqCtx(const px_zmqCtx&) = delete;
  px_zmqCtx& operator=(const px_zmqCtx&) = delete;
  px_zmqCtx(px_zmqCtx&& other) noexcept;
  px_zmqCtx& operator=(px_zmqCtx&& other) noexcept;

  // The raw context handle; null after closeContext() or a move.
  void* get() const noexcept { return context_; }

  // zmq_ctx_shutdown then zmq_ctx_destroy; nothing when already closed.
  void closeContext() noexcept;

  explicit operator bool() const noexcept { return context_ != nullptr; }

 private:
  void* context_ = nullptr;
};
