// Frame buffers of one worker thread: the blocks a request's frames are
// received into and the blocks replies and file data are sent from without
// copying.
//
// px_bufferPool: one px_recvBuffer (header and body frame of the request being
//   handled) and four rotating reply slots. A reply is written straight into
//   a slot's block and handed to ZeroMQ, whose free callback (zmq_free_cb)
//   marks the slot free again. sendMsg (one instance per record type) is
//   defined with the message codec on top of sendFrame. ZeroMQ keeps a slot
//   for as long as the reply waits for its peer; when all four are held (a
//   client that sends and never reads), replies are written into a fifth,
//   private block and sent as a copy, so a worker never waits on a peer.
// px_fileSendBufferPool: four blocks for the raw file-data frames of
//   downloads, claimed and released independently of the reply slots. A
//   download claims for its peer (acquireBufferFor), within that peer's
//   quota (px_peer_send_quota.h): a shared block while the peer holds fewer
//   than two, otherwise a block of the frame's own, and none once the peer
//   has eight frames in flight.
//
// Every block holds px_blockSize (2 MiB) bytes and is allocated once, when the
// pool is made. Received data stays valid until the next recvMsg.
//
// Thread-safety: a pool belongs to one worker thread. The only cross-thread
// access is the busy flags, which ZeroMQ's free callbacks clear from its I/O
// thread (release store) while the owner waits for or claims them. A block
// still owned by ZeroMQ is never freed: a pool destroyed with busy buffers
// waits up to a few seconds for the callbacks, and a buffer still busy after
// that leaks its block. Owners release claimed buffers before destruction.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

// Size of every receive and send block.
inline constexpr std::int32_t px_blockSize = 2097152;

// The two receive blocks of a request and the sizes received into them.
struct px_recvBuffer {
  static constexpr std::int32_t HEADER_LIMIT = px_blockSize;
  static constexpr std::int32_t BODY_LIMIT = px_blockSize;

  px_recvBuffer();
  ~px_recvBuffer();
  px_recvBuffer(const px_recvBuffer&) = delete;
  px_recvBuffer& operator=(const px_recvBuffer&) = delete;

  char* const header;
  char* const body;
  std::int32_t headerSize = 0;
  std::int32_t bodySize = 0;
};

// One zero-copy send block. `busy` is true while the block is claimed by its
// worker or owned by ZeroMQ; `size` is the number of bytes in use.
struct px_sendBuffer {
  static constexpr std::int32_t capacity = px_blockSize;

  px_sendBuffer();
  ~px_sendBuffer();
  px_sendBuffer(const px_sendBuffer&) = delete;
  px_sendBuffer& operator=(const px_sendBuffer&) = delete;

  char* const data;
  std::atomic<bool> busy{false};
  std::int32_t size = 0;
  // For a file frame claimed for a peer: the peer (0 for none), and whether
  // the block is the frame's own (deleted when released) rather than a pool's.
  std::uint64_t peer = 0;
  bool own_block = false;
};

// A fixed set of send blocks, each allocated on its own. ZeroMQ's free
// callback writes to a block's busy flag from its I/O thread, possibly after
// the owner has given up waiting for it, so a block still busy when the set
// is destroyed is left allocated (flag included) rather than freed under
// ZeroMQ's hands.
template <int N>
class px_sendBufferSet {
 public:
  px_sendBufferSet() {
    for (auto& buffer : buffers_) buffer = new px_sendBuffer();
  }
  ~px_sendBufferSet();
  px_sendBufferSet(const px_sendBufferSet&) = delete;
  px_sendBufferSet& operator=(const px_sendBufferSet&) = delete;

  px_sendBuffer& operator[](int i) { return *buffers_[static_cast<std::size_t>(i)]; }
  const px_sendBuffer& at(int i) const { return *buffers_.at(static_cast<std::size_t>(i)); }
  static constexpr int size() { return N; }

 private:
  std::array<px_sendBuffer*, N> buffers_;
};

// Waits a few seconds for ZeroMQ to free busy blocks; true when all are free.
bool px_waitForSendBuffers(px_sendBuffer* const* buffers, int count);
// Deletes a block that ZeroMQ no longer owns; logs and keeps one it still owns.
void px_disposeSendBuffer(px_sendBuffer* buffer);

template <int N>
px_sendBufferSet<N>::~px_sendBufferSet() {
  px_waitForSendBuffers(buffers_.data(), N);
  for (px_sendBuffer* buffer : buffers_) px_disposeSendBuffer(buffer);
}

class px_bufferPool {
 public:
  static constexpr int SLOT_COUNT = 4;

  px_bufferPool() = default;
  ~px_bufferPool() = default;
  px_bufferPool(const px_bufferPool&) = delete;
  px_bufferPool& operator=(const px_bufferPool&) = delete;

  // Receives one request (at most two frames of at most 2 MiB each) from
  // `socket`. True only when the header, and the body if there was one, were
  // within their limits and no third frame came. A failed first receive
  // (time-out or error) returns false without a log line. Oversized frames
  // are logged (critical) and leave their size 0; extra frames are logged
  // (warning) and drained. Unless the body frame itself could not be
  // received, the whole request has been taken off the socket.
  bool recvMsg(void* socket);

  const char* getHeaderData() const noexcept { return recv_.header; }
  std::int32_t getHeaderSize() const noexcept { return recv_.headerSize; }
  const char* getBodyData() const noexcept { return recv_.body; }
  std::int32_t getBodySize() const noexcept { return recv_.bodySize; }
  // Overwrites the received header frame (it may hold a password).
  void wipeHeader() noexcept;

  // ZeroMQ free callback of reply frames: `hint` is the slot's busy flag
  // (std::atomic<bool>*), set to false. `data` is not used.
  static void zmq_free_cb(void* data, void* hint);

  // Serialises `record` into the next reply slot and sends it as one
  // zero-copy frame with `flags`. Defined with the message codec
  // (server/protocol); built on sendFrame.
  template <typename Record>
  bool sendMsg(void* socket, const Record& record, int flags);

  // Sends one zero-copy frame from the first free reply slot, looking from
  // the rotation index on; when ZeroMQ owns all four, the frame is written
  // into the pool's private block and sent as a copy. `fill` is called as
  //   std::ptrdiff_t fill(char* block, std::size_t capacity)
  // and writes the frame into the block, returning the bytes written or a
  // negative value when the frame cannot be written (e.g. it does not fit).
  // False when `fill` fails, `socket` is null or ZeroMQ refuses the message;
  // the slot is free again in every failure case (also when `fill` throws).
  // On a zero-copy success the rotation index moves past the slot used and
  // ZeroMQ owns it until its free callback.
  template <typename Fill>
  bool sendFrame(void* socket, int flags, Fill&& fill);

  // sendFrame with a copy of `size` bytes; false when they exceed the block.
  bool sendBytes(void* socket, const void* data, std::size_t size, int flags);

  // The slot the next reply uses (0 to 3) and read access to the slots.
  std::int32_t rotationIndex() const noexcept { return index_; }
  const px_sendBuffer& slot(int i) const { return slots_.at(i); }

 private:
  // Claims the first free slot from the rotation index on; null when ZeroMQ
  // owns all four.
  px_sendBuffer* claimSlot();
  // Sends the private block's `size` bytes as a copy.
  bool sendCopy(void* socket, int flags);
  // Hands the claimed slot's `size` bytes to ZeroMQ; frees it on failure.
  bool sendClaimedSlot(void* socket, px_sendBuffer& slot, int flags);
  static void releaseSlot(px_sendBuffer& slot) noexcept;

  px_sendBufferSet<SLOT_COUNT> slots_;
  px_sendBuffer copyBlock_;  // never handed to ZeroMQ
  std::int32_t index_ = 0;
  px_recvBuffer recv_;
};

template <typename Fill>
bool px_bufferPool::sendFrame(void* socket, int flags, Fill&& fill) {
  px_sendBuffer* slot = claimSlot();
  px_sendBuffer& claimed = slot != nullptr ? *slot : copyBlock_;
  std::ptrdiff_t written;
  try {
    written = std::forward<Fill>(fill)(claimed.data, static_cast<std::size_t>(px_sendBuffer::capacity));
  } catch (...) {
    releaseSlot(claimed);
    throw;
  }
  if (written < 0 || written > px_sendBuffer::capacity) {
    releaseSlot(claimed);
    return false;
  }
  claimed.size = static_cast<std::int32_t>(written);
  return slot != nullptr ? sendClaimedSlot(socket, claimed, flags) : sendCopy(socket, flags);
}

class px_fileSendBufferPool {
 public:
  static constexpr int BUFFER_COUNT = 4;

  px_fileSendBufferPool() = default;
  ~px_fileSendBufferPool() = default;
  px_fileSendBufferPool(const px_fileSendBufferPool&) = delete;
  px_fileSendBufferPool& operator=(const px_fileSendBufferPool&) = delete;

  // Claims the first free buffer in the order 0 to 3 (compare-and-swap of its
  // busy flag) and resets its size to 0; null when all four are busy.
  px_sendBuffer* acquireBuffer() noexcept;

  // Claims a block for a frame of `peer` (non-zero) within its quota: one of
  // this pool's while the peer holds fewer than zero_copy_per_peer shared
  // blocks and one is free, otherwise a block of the frame's own; null when
  // the peer has frames_per_peer frames in flight (or no memory is left).
  px_sendBuffer* acquireBufferFor(std::uint64_t peer) noexcept;

  // Marks `buffer` free (a block of its own is deleted) and gives its peer's
  // place back; null is ignored.
  static void releaseBuffer(px_sendBuffer* buffer) noexcept;

  // ZeroMQ free callback of file frames: `hint` is the px_sendBuffer, marked
  // free; a null hint is ignored. `data` is not used.
  static void zmqFreeCallback(void* data, void* hint);

  // Sends the buffer's first `size` bytes as one zero-copy frame. False (and
  // the buffer released) for a null socket or buffer, a size below 1, or a
  // frame ZeroMQ does not build or send; on success ZeroMQ releases the
  // buffer through zmqFreeCallback once it is done with it.
  static bool sendFileChunk(void* socket, px_sendBuffer* buffer, int flags);

  const px_sendBuffer& buffer(int i) const { return buffers_.at(i); }

 private:
  px_sendBufferSet<BUFFER_COUNT> buffers_;
};
