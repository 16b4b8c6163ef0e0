// MX_DEFINE_ARRAY: the array form of a message record. Writing is msgpack-c's
// MSGPACK_DEFINE_ARRAY unchanged (the members in order as one array).
// Reading follows the library's rules as well: the root must be an array, a
// short array fills the leading members and leaves the rest as prepared,
// extra elements are ignored, and a list is resized to the array's length
// before its elements convert in order. Each list first charges its
// elements' size to the decode budget of this thread (px_decode_budget.h),
// so a frame cannot make the decoder allocate beyond its budget; a refused
// list is left untouched.
//
// Thread safety: stateless functions over the caller's record and object.
#pragma once

#include <cstddef>
#include <tuple>
#include <vector>

#include <msgpack.hpp>

#include "server/core/px_msgpack_array.h"
#include "server/protocol/px_decode_budget.h"

namespace msg::record_array {

// Members that are not lists: the value types' own safe reading (byte and
// fixed arrays) or the library's converter.
template <typename T>
void read_member(const msgpack::object& object, T& value) {
  px_msgpack::convert_member(object, value);
}

template <typename T, typename Alloc>
void read_member(const msgpack::object& object, std::vector<T, Alloc>& list) {
  if (object.type != msgpack::type::ARRAY) throw msgpack::type_error();
  const std::size_t count = object.via.array.size;
  charge_decode(count * sizeof(T));
  list.resize(count);
  for (std::size_t i = 0; i < count; ++i) read_member(object.via.array.ptr[i], list[i]);
}

// A member as the value types' prefix reader sees it: converting a slot
// converts its member by read_member above.
template <typename T>
struct member_slot {
  T& value;
};

// Converts the elements `object` has into the leading `members`, in order,
// by the same prefix rule as the value types (px_msgpack_array.h).
template <typename... Members>
void unpack_members(const msgpack::object& object, Members&... members) {
  std::tuple<member_slot<Members>...> slots{member_slot<Members>{members}...};
  std::apply([&object](auto&... slot) { px_msgpack::unpack_array_prefix(object, slot...); }, slots);
}

}  // namespace msg::record_array

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS) {
  namespace adaptor {
  template <typename T>
  struct convert<msg::record_array::member_slot<T>> {
    const msgpack::object& operator()(const msgpack::object& object,
                                      msg::record_array::member_slot<T>& slot) const {
      msg::record_array::read_member(object, slot.value);
      return object;
    }
  };
  }  // namespace adaptor
}
}  // namespace msgpack

#define MX_DEFINE_ARRAY(...)                                                            \
  template <typename Packer>                                                            \
  void msgpack_pack(Packer& msgpack_pk) const {                                         \
    msgpack::type::make_define_array(__VA_ARGS__).msgpack_pack(msgpack_pk);             \
  }                                                                                     \
  void msgpack_unpack(const msgpack::object& msgpack_o) {                               \
    msg::record_array::unpack_members(msgpack_o, __VA_ARGS__);                          \
  }                                                                                     \
  template <typename MSGPACK_OBJECT>                                                    \
  void msgpack_object(MSGPACK_OBJECT* msgpack_o, msgpack::zone& msgpack_z) const {      \
    msgpack::type::make_define_array(__VA_ARGS__).msgpack_object(msgpack_o, msgpack_z); \
  }
