// MessagePack codec of the message records.
//
// msg::px_directBufferWriter is a byte sink over a caller's fixed buffer that
// never grows. msg::serialized encodes one record into such a buffer;
// msg::deserialized decodes one received header frame into a record the
// caller has prepared (members the array lacks keep their preset values);
// msg::extractFeature reads a frame's operation code without decoding the
// rest.
//
// Every frame is parsed with limits derived from its own size: containers
// may declare no more elements in total than the frame has bytes, and
// nesting is at most kMaxDepth levels, so no frame can make the decoder
// recurse deeper or declare more than it holds. A decode also runs within a
// memory budget proportional to the frame (px_decode_budget.h): the parse
// tree, the texts and every list's elements are charged before they are
// allocated, and a frame whose decoded form would pass the budget fails
// the decode. No exception
// leaves these functions; failures are logged (never with the frame's bytes,
// which may hold a password) and reported as false or operation 0.
//
// Thread-safety: stateless; each call works on its caller's buffers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>

#include <msgpack.hpp>

#include "server/protocol/px_decode_budget.h"
#include "server/protocol/px_operation_type.h"

namespace msg {

// Deepest nesting of arrays and maps a frame may have (the root counts as 1).
inline constexpr std::size_t kMaxDepth = 32;

class px_directBufferWriter {
 public:
  px_directBufferWriter(char* buffer, int capacity);

  // Appends length bytes; throws std::runtime_error ("...Buffer full") and
  // writes nothing when they do not fit.
  void write(const char* data, std::size_t length);

  int GetSize() const { return size_; }

 private:
  char* buffer_;
  std::int32_t capacity_;
  std::int32_t size_ = 0;
};

// Parses the first MessagePack object of the frame into handle. False when
// the frame is empty, truncated, malformed or exceeds the frame-derived
// limits, or when the parse tree does not fit the decode budget open on
// this thread (if any). Bytes after the first object are ignored.
bool unpack_frame(const void* data, std::size_t size, msgpack::object_handle& handle) noexcept;

void log_serialize_failure(const char* reason) noexcept;
void log_deserialize_failure() noexcept;

// Encodes record at the start of buffer. True and size = bytes written, or
// false and size = 0 (bytes already written then mean nothing).
template <class Record>
bool serialized(const Record& record, char* buffer, int capacity, int& size) noexcept {
  size = 0;
  try {
    px_directBufferWriter writer(buffer, capacity);
    msgpack::packer<px_directBufferWriter> packer(writer);
    packer.pack(record);
    size = writer.GetSize();
    return true;
  } catch (const std::exception& e) {
    log_serialize_failure(e.what());
  } catch (...) {
    log_serialize_failure("unknown exception");
  }
  return false;
}

// Decodes the MessagePack array at data into record. True when every member
// present in the array converted; false when the frame does not parse, its
// root is not an array, or a member has a kind or value its type refuses.
// False as well when the decoded form would pass the frame's memory
// budget, decode_budget_for(size). On failure the members converted before
// the failing one keep their new values and the rest keep what the caller
// prepared; a list refused by the budget is left as it was.
template <class Record>
bool deserialized(const void* data, int size, Record& record) noexcept {
  try {
    if (size >= 0) {
      const auto frame_size = static_cast<std::size_t>(size);
      decode_budget_scope budget(decode_budget_for(frame_size));
      msgpack::object_handle handle;
      if (unpack_frame(data, frame_size, handle) && handle.get().type == msgpack::type::ARRAY) {
        handle.get().convert(record);
        return true;
      }
    }
  } catch (...) {
  }
  log_deserialize_failure();
  return false;
}

// Element 0 of the frame's root array when it is an integer of 0 or more;
// UNKNOWN (0) in every other case.
px_operation_type extractFeature(const void* data, unsigned long long size) noexcept;

}  // namespace msg
