#include "server/protocol/px_msg.h"

#include <cstring>
#include <limits>
#include <stdexcept>

#include <spdlog/spdlog.h>

namespace msg {

namespace {

// Walks a frame once without building anything and stops as soon as the
// declared container sizes add up to more elements than the frame has
// bytes (every element takes at least one byte, so a complete object never
// does) or the nesting gets deeper than kMaxDepth. It also adds up what the
// parse tree and the texts will take once unpacked: one msgpack::object per
// element and, since a text or binary may be copied into a std::string, its
// bytes.
class frame_bounds_visitor : public msgpack::null_visitor {
 public:
  explicit frame_bounds_visitor(std::size_t frame_size) : budget_(frame_size) {}

  bool start_array(std::uint32_t num_elements) { return open(num_elements); }
  bool end_array() { return close(); }
  bool start_map(std::uint32_t num_kv_pairs) { return open(static_cast<std::uint64_t>(num_kv_pairs) * 2); }
  bool end_map() { return close(); }
  bool visit_str(const char*, std::uint32_t size) { return add_bytes(size); }
  bool visit_bin(const char*, std::uint32_t size) { return add_bytes(size); }
  bool visit_ext(const char*, std::uint32_t size) { return add_bytes(size); }
  void parse_error(std::size_t, std::size_t) {}
  void insufficient_bytes(std::size_t, std::size_t) {}

  // Bytes the unpacked tree and its texts will need.
  std::uint64_t unpacked_bytes() const { return (objects_ * sizeof(msgpack::object)) + text_bytes_; }

 protected:
  // Arrays and maps open around the element being visited.
  std::size_t depth() const { return depth_; }

 private:
  bool open(std::uint64_t elements) {
    if (++depth_ > kMaxDepth || elements > budget_) return false;
    budget_ -= elements;
    objects_ += elements;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool add_bytes(std::uint32_t size) {
    text_bytes_ += size;
    return true;
  }

  std::uint64_t budget_;
  std::size_t depth_ = 0;
  std::uint64_t objects_ = 1;  // the root
  std::uint64_t text_bytes_ = 0;
};

// The same walk, also keeping element 0 of a root array when it is an
// integer of 0 or more, so the operation code is read without building a
// parse tree. The parser hands the signed forms to visit_negative_integer
// whatever their sign; a value of 0 or more counts there as well.
class operation_code_visitor : public frame_bounds_visitor {
 public:
  using frame_bounds_visitor::frame_bounds_visitor;

  bool start_array(std::uint32_t num_elements) {
    if (depth() == 0) root_is_array_ = true;
    return frame_bounds_visitor::start_array(num_elements);
  }
  bool start_array_item() {
    if (depth() == 1) ++root_items_;
    return true;
  }
  bool visit_positive_integer(std::uint64_t value) {
    keep(value);
    return true;
  }
  bool visit_negative_integer(std::int64_t value) {
    if (value >= 0) keep(static_cast<std::uint64_t>(value));
    return true;
  }

  px_operation_type code() const { return static_cast<px_operation_type>(code_); }

 private:
  void keep(std::uint64_t value) {
    if (root_is_array_ && depth() == 1 && root_items_ == 1) code_ = value;
  }

  bool root_is_array_ = false;
  std::uint64_t root_items_ = 0;
  std::uint64_t code_ = 0;
};

// Walks the frame's first object with visitor; false when the frame is
// empty, truncated or malformed or the visitor stops the walk.
template <class Visitor>
bool walk_frame(const void* data, std::size_t size, Visitor& visitor) {
  if (data == nullptr || size == 0) return false;
  std::size_t offset = 0;
  return msgpack::parse(static_cast<const char*>(data), size, offset, visitor);
}

bool reference_in_place(msgpack::type::object_type, std::size_t, void*) { return true; }

}  // namespace

px_directBufferWriter::px_directBufferWriter(char* buffer, int capacity)
    : buffer_(buffer), capacity_(capacity < 0 ? 0 : capacity) {}

void px_directBufferWriter::write(const char* data, std::size_t length) {
  if (length > static_cast<std::size_t>(capacity_ - size_)) {
    throw std::runtime_error("7d276d09_f2ba_45b1_b67a_c1809a849f95:Buffer full");
  }
  if (length == 0) return;
  std::memcpy(buffer_ + size_, data, length);
  size_ += static_cast<std::int32_t>(length);
}

bool unpack_frame(const void* data, std::size_t size, msgpack::object_handle& handle) noexcept {
  try {
    frame_bounds_visitor bounds(size);
    if (!walk_frame(data, size, bounds)) return false;
    charge_decode(static_cast<std::size_t>(bounds.unpacked_bytes()));

    const auto limit =
        static_cast<std::size_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
    const msgpack::unpack_limit limits(limit, limit, limit, limit, limit, kMaxDepth + 1);
    std::size_t offset = 0;
    handle =
        msgpack::unpack(static_cast<const char*>(data), size, offset, reference_in_place, nullptr, limits);
    return true;
  } catch (...) {
    return false;
  }
}

void log_serialize_failure(const char* reason) noexcept {
  try {
    SPDLOG_ERROR("a727299c_d291_451e_b7be_f295e8e57d1c:serialize failed: {}", reason);
  } catch (...) {
  }
}

void log_deserialize_failure() noexcept {
  try {
    SPDLOG_ERROR("Failed to unpack message to object:6ba7b811_9dad_11d1_80b4_00c04fd430c8");
  } catch (...) {
  }
}

px_operation_type extractFeature(const void* data, unsigned long long size) noexcept {
  try {
    const auto frame_size = static_cast<std::size_t>(size);
    operation_code_visitor walk(frame_size);
    if (!walk_frame(data, frame_size, walk)) return px_operation_type::UNKNOWN;
    return walk.code();
  } catch (...) {
    return px_operation_type::UNKNOWN;
  }
}

}  // namespace msg
