// PostgreSQL binary wire format of the fixed-width scalar types and of
// one-dimensional arrays: type OIDs, big-endian encoding and decoding.
//
// Stateless templates and constants; safe to use from any thread.
#pragma once

#include <postgres_ext.h>

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace pg_binary {

inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kCharOid = 18;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kFloat4Oid = 700;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kJsonbOid = 3802;
inline constexpr Oid kBoolArrayOid = 1000;
inline constexpr Oid kCharArrayOid = 1002;
inline constexpr Oid kInt4ArrayOid = 1007;
inline constexpr Oid kTextArrayOid = 1009;
inline constexpr Oid kInt8ArrayOid = 1016;
inline constexpr Oid kFloat4ArrayOid = 1021;
inline constexpr Oid kFloat8ArrayOid = 1022;

// Array header: dimensions, flags, element OID, dimension length, lower bound.
inline constexpr int kArrayHeaderSize = 20;
inline constexpr int kArrayCountOffset = 12;
// Every element is preceded by its signed 32-bit length.
inline constexpr int kElementLengthSize = 4;
// The element length that marks a NULL element.
inline constexpr int kNullElementLength = -1;

inline void putUint(std::uint64_t value, int width, char* out) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

inline std::uint64_t takeUint(const char* in, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

inline void putInt32(std::int32_t value, char* out) { putUint(static_cast<std::uint32_t>(value), 4, out); }
inline std::int32_t takeInt32(const char* in) { return static_cast<std::int32_t>(takeUint(in, 4)); }

// scalar_traits<T>: OIDs and width of a fixed-width type, the error text for a
// cell of another width, put (write `width` bytes) and take (read them). Signed integers map by size,
// so int64_t works whether it is long or long long.
template <typename T>
struct scalar_traits;

template <typename T>
concept signed_integer = std::is_integral_v<T> && std::is_signed_v<T> && !std::same_as<T, char> &&
                         (sizeof(T) == 4 || sizeof(T) == 8);

template <signed_integer T>
struct scalar_traits<T> {
  static constexpr int width = sizeof(T);
  static constexpr Oid oid = width == 4 ? kInt4Oid : kInt8Oid;
  static constexpr Oid arrayOid = width == 4 ? kInt4ArrayOid : kInt8ArrayOid;
  static constexpr const char* lengthError =
      width == 4 ? "e241f76e_1085_4815_912c_e48456993780:invalid int4 length"
                 : "2e83395f_67ec_474c_b51e_80fde671f89e:invalid int8 length in binary mode";
  static void put(T value, char* out) { putUint(static_cast<std::uint64_t>(value), width, out); }
  static T take(const char* in) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(takeUint(in, width)));
  }
};

template <std::floating_point T>
requires(sizeof(T) == 4 || sizeof(T) == 8) struct scalar_traits<T> {
  using bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  static constexpr int width = sizeof(T);
  static constexpr Oid oid = width == 4 ? kFloat4Oid : kFloat8Oid;
  static constexpr Oid arrayOid = width == 4 ? kFloat4ArrayOid : kFloat8ArrayOid;
  static constexpr const char* lengthError =
      width == 4 ? "48dfa762_cf66_462b_af5d_14c15fb4cd6d:invalid float4 length"
                 : "c904c45c_c8c8_4c1f_85ae_a78c46139a8f:invalid float8 length";
  static void put(T value, char* out) { putUint(std::bit_cast<bits>(value), width, out); }
  static T take(const char* in) { return std::bit_cast<T>(static_cast<bits>(takeUint(in, width))); }
};

template <>
struct scalar_traits<bool> {
  static constexpr int width = 1;
  static constexpr Oid oid = kBoolOid;
  static constexpr Oid arrayOid = kBoolArrayOid;
  static constexpr const char* lengthError = "123a36f5_983c_408f_a759_e949fd025c04:invalid bool length";
  static void put(bool value, char* out) { out[0] = value ? 1 : 0; }
  static bool take(const char* in) { return in[0] != 0; }
};

template <>
struct scalar_traits<char> {
  static constexpr int width = 1;
  static constexpr Oid oid = kCharOid;
  static constexpr Oid arrayOid = kCharArrayOid;
  static constexpr const char* lengthError = "686b12d6_a5c7_455c_a687_9ff76517e681:invalid char length";
  static void put(char value, char* out) { out[0] = value; }
  static char take(const char* in) { return in[0]; }
};

template <typename T>
concept fixed_width = requires {
  scalar_traits<T>::width;
};

}  // namespace pg_binary
