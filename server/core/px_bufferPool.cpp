/*
 * Receives request frames into fixed blocks and sends reply and file frames from blocks that
 * ZeroMQ reads in place. A send block goes through a cycle: its busy flag is claimed, the block is
 * filled, zmq_msg_init_data hands it over, and the free callback clears the flag, possibly on
 * ZeroMQ's I/O thread. The release store there pairs with the acquire on claiming, so a block is
 * not refilled while ZeroMQ may still read it. File blocks claimed for a peer also hold a place in
 * the shared quota, which releaseBuffer returns.
 */
#include "server/core/px_bufferPool.h"

#include "server/core/px_peer_send_quota.h"

#include <spdlog/spdlog.h>
#include <zmq.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

namespace {

// How long a pool destroyed with busy buffers waits for ZeroMQ's free
// callbacks (longer than the 3 s linger of the workers' sockets) before it
// gives the blocks up rather than free memory ZeroMQ may still read.
constexpr auto kBusyDestroyWait = std::chrono::seconds(5);

// Waits while `busy` is set: yields first, then sleeps briefly so that a long
// wait does not burn a core.
template <typename Done>
bool waitUntil(Done done, std::chrono::steady_clock::time_point deadline) {
  for (int spins = 0; !done(); ++spins) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (spins < 1000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

// Receives one frame into `block` of `limit` bytes. Returns the frame's full
// size, or -1 when the receive failed.
int receiveFrame(void* socket, char* block, std::int32_t limit) {
  // zmq_recv cuts a longer frame to `limit` but returns its full size, which is how recvMsg
  // notices an oversized frame.
  return zmq_recv(socket, block, static_cast<std::size_t>(limit), 0);
}

bool moreFrames(void* socket) {
  int more = 0;
  std::size_t length = sizeof more;
  return zmq_getsockopt(socket, ZMQ_RCVMORE, &more, &length) == 0 && more != 0;
}

// Receives and discards whole frames while the current message has more.
void drainFrames(void* socket) {
  do {
    zmq_msg_t frame;
    zmq_msg_init(&frame);
    const int rc = zmq_msg_recv(&frame, socket, 0);
    zmq_msg_close(&frame);
    if (rc < 0) return;
  } while (moreFrames(socket));
}

}  // namespace

bool px_waitForSendBuffers(px_sendBuffer* const* buffers, int count) {
  // One deadline covers all the buffers, so four stuck blocks cost five seconds together, not
  // twenty.
  const auto deadline = std::chrono::steady_clock::now() + kBusyDestroyWait;
  for (int i = 0; i < count; ++i) {
    const px_sendBuffer* buffer = buffers[i];
    if (!waitUntil([buffer] { return !buffer->busy.load(std::memory_order_acquire); }, deadline))
      return false;
  }
  return true;
}

void px_disposeSendBuffer(px_sendBuffer* buffer) {
  if (buffer->busy.load(std::memory_order_acquire)) {
    SPDLOG_CRITICAL("A send buffer is still owned by ZeroMQ at destruction; its block is not freed");
    return;
  }
  delete buffer;
}

px_recvBuffer::px_recvBuffer() : header(new char[HEADER_LIMIT]), body(new char[BODY_LIMIT]) {}

px_recvBuffer::~px_recvBuffer() {
  delete[] header;
  delete[] body;
}

px_sendBuffer::px_sendBuffer() : data(new char[capacity]) {}

px_sendBuffer::~px_sendBuffer() { delete[] data; }

bool px_bufferPool::recvMsg(void* socket) {
  recv_.headerSize = 0;
  recv_.bodySize = 0;

  const int headerSize = receiveFrame(socket, recv_.header, px_recvBuffer::HEADER_LIMIT);
  if (headerSize < 0) return false;
  bool accepted = true;
  if (headerSize > px_recvBuffer::HEADER_LIMIT) {
    SPDLOG_CRITICAL("Header size {} exceeds limit {}", headerSize, px_recvBuffer::HEADER_LIMIT);
    accepted = false;
  } else {
    recv_.headerSize = headerSize;
  }
  if (!moreFrames(socket)) return accepted;

  // Read even after a rejected header: a body left on the socket would otherwise be taken for the
  // next request's header.
  const int bodySize = receiveFrame(socket, recv_.body, px_recvBuffer::BODY_LIMIT);
  if (bodySize < 0) {
    SPDLOG_CRITICAL("Failed to receive body frame");
    return false;
  }
  if (bodySize > px_recvBuffer::BODY_LIMIT) {
    SPDLOG_CRITICAL("Body size {} exceeds limit {}", bodySize, px_recvBuffer::BODY_LIMIT);
    accepted = false;
  } else if (accepted) {
    recv_.bodySize = bodySize;
  }

  if (moreFrames(socket)) {
    SPDLOG_WARN("Dirty extra frames detected, draining...");
    drainFrames(socket);
    accepted = false;
  }
  return accepted;
}

void px_bufferPool::wipeHeader() noexcept {
  // Covers headerSize bytes only, so it has to run before the next recvMsg resets that count.
  // Unlike a plain memset, explicit_bzero is not optimised away.
  explicit_bzero(recv_.header, static_cast<std::size_t>(recv_.headerSize));
}

void px_bufferPool::zmq_free_cb(void* /*data*/, void* hint) {
  static_cast<std::atomic<bool>*>(hint)->store(false, std::memory_order_release);
}

px_sendBuffer* px_bufferPool::claimSlot() {
  for (int step = 0; step < SLOT_COUNT; ++step) {
    // With index_ 2 and slots 2 and 3 busy, the third step tries (2 + 2) % 4 = 0; index_ becomes
    // 0, and a successful send moves it on to 1.
    const int i = (index_ + step) % SLOT_COUNT;
    px_sendBuffer& slot = slots_[i];
    if (!slot.busy.exchange(true, std::memory_order_acquire)) {
      index_ = i;
      slot.size = 0;
      return &slot;
    }
  }
  return nullptr;
}

bool px_bufferPool::sendCopy(void* socket, int flags) {
  const std::size_t size = static_cast<std::size_t>(copyBlock_.size);
  copyBlock_.size = 0;
  if (socket == nullptr) return false;
  // zmq_send copies the bytes before it returns, so the block can be refilled at once without
  // waiting for a callback.
  if (zmq_send(socket, copyBlock_.data, size, flags) == static_cast<int>(size)) return true;
  SPDLOG_CRITICAL("Failed to send msg:{}", zmq_strerror(zmq_errno()));
  return false;
}

void px_bufferPool::releaseSlot(px_sendBuffer& slot) noexcept {
  slot.size = 0;
  slot.busy.store(false, std::memory_order_release);
}

bool px_bufferPool::sendClaimedSlot(void* socket, px_sendBuffer& slot, int flags) {
  if (socket == nullptr) {
    releaseSlot(slot);
    return false;
  }
  zmq_msg_t message;
  // If this fails, no message exists and no callback will run, so the slot is freed by hand.
  if (zmq_msg_init_data(&message, slot.data, static_cast<std::size_t>(slot.size), zmq_free_cb, &slot.busy) !=
      0) {
    SPDLOG_CRITICAL("Failed to init zeromq msg:{}", zmq_strerror(zmq_errno()));
    releaseSlot(slot);
    return false;
  }
  if (zmq_msg_send(&message, socket, flags) < 0) {
    SPDLOG_CRITICAL("Failed to send msg:{}", zmq_strerror(zmq_errno()));
    zmq_msg_close(&message);  // runs zmq_free_cb, which frees the slot
    return false;
  }
  index_ = (index_ + 1) % SLOT_COUNT;
  return true;
}

bool px_bufferPool::sendBytes(void* socket, const void* data, std::size_t size, int flags) {
  return sendFrame(socket, flags, [&](char* block, std::size_t capacity) -> std::ptrdiff_t {
    if (size > capacity) return -1;
    if (size > 0) std::memcpy(block, data, size);
    return static_cast<std::ptrdiff_t>(size);
  });
}

px_sendBuffer* px_fileSendBufferPool::acquireBuffer() noexcept {
  for (int i = 0; i < BUFFER_COUNT; ++i) {
    px_sendBuffer& buffer = buffers_[i];
    // Set anew for each buffer: a failed exchange writes true into it, and the next comparison
    // would then match a busy buffer.
    bool expected = false;
    if (buffer.busy.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      buffer.size = 0;
      return &buffer;
    }
  }
  return nullptr;
}

// Tries a shared block first, then one of the frame's own, each under its own kind of quota place.
// `peer` must not be 0: releaseBuffer reads 0 as no peer and would not give the place back.
px_sendBuffer* px_fileSendBufferPool::acquireBufferFor(std::uint64_t peer) noexcept {
  px_peer_send_quota& quota = px_peer_send_quota::shared();
  if (quota.take(peer, true)) {
    if (px_sendBuffer* buffer = acquireBuffer()) {
      buffer->peer = peer;
      return buffer;
    }
    // The quota allowed a shared block but all four were busy, so that place goes back before the
    // other kind is asked for.
    quota.give_back(peer, true);
  }
  if (!quota.take(peer, false)) return nullptr;
  try {
    auto* buffer = new px_sendBuffer();
    buffer->busy.store(true, std::memory_order_relaxed);
    buffer->peer = peer;
    buffer->own_block = true;
    return buffer;
  } catch (const std::bad_alloc&) {
    quota.give_back(peer, false);
    return nullptr;
  }
}

void px_fileSendBufferPool::releaseBuffer(px_sendBuffer* buffer) noexcept {
  if (buffer == nullptr) return;
  // The peer and own_block are dealt with before busy is cleared: from then on the pool's owner
  // may claim the buffer again and overwrite them. Zeroing peer keeps the same place from being
  // returned twice.
  if (buffer->peer != 0)
    px_peer_send_quota::shared().give_back(std::exchange(buffer->peer, 0), !buffer->own_block);
  if (buffer->own_block) {
    delete buffer;
    return;
  }
  buffer->busy.store(false, std::memory_order_release);
}

void px_fileSendBufferPool::zmqFreeCallback(void* /*data*/, void* hint) {
  releaseBuffer(static_cast<px_sendBuffer*>(hint));
}

bool px_fileSendBufferPool::sendFileChunk(void* socket, px_sendBuffer* buffer, int flags) {
  if (socket == nullptr || buffer == nullptr) {
    releaseBuffer(buffer);
    return false;
  }
  if (buffer->data == nullptr || buffer->size < 1 || buffer->size > px_sendBuffer::capacity) {
    releaseBuffer(buffer);
    return false;
  }
  zmq_msg_t message;
  // The hint is the whole buffer, not just its flag, because the release also needs peer and
  // own_block. If this call fails the callback never runs, hence the explicit release.
  if (zmq_msg_init_data(&message, buffer->data, static_cast<std::size_t>(buffer->size), zmqFreeCallback,
                        buffer) != 0) {
    SPDLOG_CRITICAL("Failed to init zeromq msg:{}", zmq_strerror(zmq_errno()));
    releaseBuffer(buffer);
    return false;
  }
  if (zmq_msg_send(&message, socket, flags) < 0) {
    SPDLOG_CRITICAL("Failed to send msg:{}", zmq_strerror(zmq_errno()));
    zmq_msg_close(&message);  // runs zmqFreeCallback, which releases the buffer
    return false;
  }
  return true;
}
