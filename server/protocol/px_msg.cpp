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
    if (data == nullptr || size == 0) return false;
    const char* bytes = static_cast<const char*>(data);
    frame_bounds_visitor bounds(size);
    std::size_t offset = 0;
    if (!msgpack::parse(bytes, size, offset, bounds)) return false;
    charge_decode(static_cast<std::size_t>(bounds.unpacked_bytes()));

    const auto limit =
        static_cast<std::size_t>(std::min<std::size_t>(size, std::numeric_limits<std::uint32_t>::max()));
    const msgpack::unpack_limit limits(limit, limit, limit, limit, limit, kMaxDepth + 1);
    offset = 0;
    handle = msgpack::unpack(bytes, size, offset, reference_in_place, nullptr, limits);
    return true;
  } catch (...) {
    return false;
  }
}

void log_serialize_failure(const char* reason) noexcept {
  try {
    spdlog::error("a727299c_d291_451e_b7be_f295e8e57d1c:serialize failed: {}", reason);
  } catch (...) {
  }
}

void log_deserialize_failure() noexcept {
  try {
    spdlog::error("Failed to unpack message to object:6ba7b811_9dad_11d1_80b4_00c04fd430c8");
  } catch (...) {
  }
}

px_operation_type extractFeature(const void* data, unsigned long long size) noexcept {
  try {
    msgpack::object_handle handle;
    if (!unpack_frame(data, static_cast<std::size_t>(size), handle)) return px_operation_type::UNKNOWN;
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::ARRAY || root.via.array.size == 0) return px_operation_type::UNKNOWN;
    const msgpack::object& first = root.via.array.ptr[0];
    if (first.type != msgpack::type::POSITIVE_INTEGER) return px_operation_type::UNKNOWN;
    return static_cast<px_operation_type>(first.via.u64);
  } catch (...) {
    return px_operation_type::UNKNOWN;
  }
}

}  // namespace msg
