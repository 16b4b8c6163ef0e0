// px_bufferPool::sendMsg: encodes one reply record straight into the pool's
// next reply slot and hands that slot to ZeroMQ as one zero-copy frame.
//
// A record whose encoding does not fit the 2 MiB slot is never sent as an
// empty frame: sendMsg returns false and sends nothing. msg::sendReply
// covers that case for callers: it sends the status reply
// [100, request op, 11, "...Reply too large..."] in its place, so every
// request still gets exactly one meaningful reply.
//
// Thread-safety: as px_bufferPool (one worker thread per pool).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"

template <typename Record>
bool px_bufferPool::sendMsg(void* socket, const Record& record, int flags) {
  return sendFrame(socket, flags, [&record](char* block, std::size_t capacity) -> std::ptrdiff_t {
    int size = 0;
    if (!msg::serialized(record, block, static_cast<int>(capacity), size)) return -1;
    return size;
  });
}

namespace msg {

// Result code and text of the status reply that replaces a reply too large
// for its send slot.
inline constexpr std::uint64_t kReplyTooLargeCode = 11;
inline constexpr const char* kReplyTooLargeText =
    "5f0c2b7e_9d41_4a86_b3e2_7c1d09a4e6f5:Reply too large for the send buffer";

// Sends record with pool.sendMsg. When the record cannot be encoded into a
// send slot, sends [100, request_op, 11, kReplyTooLargeText] instead (as a
// complete reply, flags 0) and returns false; a caller that meant to follow
// the record with a raw frame must then not send that frame. Also false
// when ZeroMQ refuses the frame (nothing else is sent then).
template <typename Record>
bool sendReply(px_bufferPool& pool, void* socket, const Record& record, px_operation_type request_op,
               int flags = 0) {
  bool encoded = true;
  const bool sent = pool.sendFrame(socket, flags, [&](char* block, std::size_t capacity) -> std::ptrdiff_t {
    int size = 0;
    encoded = serialized(record, block, static_cast<int>(capacity), size);
    return encoded ? size : -1;
  });
  if (sent || encoded) return sent;
  const mx_executeInfo too_large{px_operation_type::EXECUTE_INFO, request_op, kReplyTooLargeCode,
                                 kReplyTooLargeText};
  pool.sendMsg(socket, too_large, 0);
  return false;
}

}  // namespace msg
