// PX_MSGPACK_DEFINE_ARRAY: msgpack-c's MSGPACK_DEFINE_ARRAY with a reading
// side that is safe for every input. The written form is the library's own
// (the members in order as one array; a 32-byte unsigned char array as bin,
// other fixed arrays as arrays). Reading follows the library's rules too: a
// short array fills the leading members and leaves the rest, extra elements
// are ignored, a byte array takes str or bin of at most N bytes (a shorter
// str is followed by one zero byte), a fixed array takes at most N elements.
// Unlike the library's converters it never dereferences or copies from the
// null pointer an empty str, bin or array carries.
//
// Thread safety: stateless functions.
#pragma once

#include <cstddef>
#include <cstring>

#include <msgpack.hpp>

namespace px_msgpack {

template <typename T>
void convert_member(const msgpack::object& object, T& value) {
  object.convert(value);
}

template <std::size_t N>
void convert_member(const msgpack::object& object, unsigned char (&value)[N]) {
  const char* bytes = nullptr;
  std::size_t size = 0;
  if (object.type == msgpack::type::BIN) {
    bytes = object.via.bin.ptr;
    size = object.via.bin.size;
  } else if (object.type == msgpack::type::STR) {
    bytes = object.via.str.ptr;
    size = object.via.str.size;
  } else {
    throw msgpack::type_error();
  }
  if (size > N) throw msgpack::type_error();
  if (size > 0) std::memcpy(value, bytes, size);
  if (object.type == msgpack::type::STR && size < N) value[size] = '\0';
}

template <typename T, std::size_t N>
void convert_member(const msgpack::object& object, T (&value)[N]) {
  if (object.type != msgpack::type::ARRAY || object.via.array.size > N) throw msgpack::type_error();
  for (std::size_t i = 0; i < object.via.array.size; ++i) convert_member(object.via.array.ptr[i], value[i]);
}

// Converts the elements `object` has into the leading `members`, in order.
template <typename... Members>
void unpack_array_prefix(const msgpack::object& object, Members&... members) {
  if (object.type != msgpack::type::ARRAY) throw msgpack::type_error();
  const std::size_t present = object.via.array.size;
  std::size_t index = 0;
  ((index < present ? (convert_member(object.via.array.ptr[index], members), ++index) : index), ...);
}

}  // namespace px_msgpack

#define PX_MSGPACK_DEFINE_ARRAY(...)                                                    \
  template <typename Packer>                                                            \
  void msgpack_pack(Packer& msgpack_pk) const {                                         \
    msgpack::type::make_define_array(__VA_ARGS__).msgpack_pack(msgpack_pk);             \
  }                                                                                     \
  void msgpack_unpack(const msgpack::object& msgpack_o) {                               \
    px_msgpack::unpack_array_prefix(msgpack_o, __VA_ARGS__);                            \
  }                                                                                     \
  template <typename MSGPACK_OBJECT>                                                    \
  void msgpack_object(MSGPACK_OBJECT* msgpack_o, msgpack::zone& msgpack_z) const {      \
    msgpack::type::make_define_array(__VA_ARGS__).msgpack_object(msgpack_o, msgpack_z); \
  }
