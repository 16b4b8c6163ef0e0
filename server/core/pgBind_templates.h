// Template members of pgBind: array binding and the typed cell readers.
// Included by pgBind.h only; see there for the contract.
#pragma once

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace pg_cell_detail {

[[noreturn]] void throwTruncatedArray();
[[noreturn]] void throwArrayDimensions();
[[noreturn]] void throwArrayElementLength();
[[noreturn]] void throwNullTextElement();
[[noreturn]] void throwValueTooLong();

// Text form of one scalar, by the standard conversions.
template <pg_binary::fixed_width T>
T parseText(std::string_view text) {
  using traits = pg_binary::scalar_traits<T>;
  if constexpr (std::same_as<T, bool> || std::same_as<T, char>) {
    // Exactly one character is accepted; for bool, t is true and any other character is false.
    if (text.size() != 1) throw std::runtime_error(traits::lengthError);
    if constexpr (std::same_as<T, bool>)
      return text[0] == 't';
    else
      return text[0];
  } else if constexpr (std::floating_point<T>) {
    if constexpr (sizeof(T) == 4)
      return std::stof(std::string(text));
    else
      return std::stod(std::string(text));
  } else if constexpr (sizeof(T) == 4) {
    // std::stoi and its relatives throw std::invalid_argument for text that is not a number and
    // std::out_of_range for a number that does not fit.
    return std::stoi(std::string(text));
  } else {
    return static_cast<T>(std::stoll(std::string(text)));
  }
}

// One element of the text array form {a,b,c}.
template <pg_cell_type T>
T parseTextElement(std::string_view item) {
  if constexpr (std::same_as<T, std::string>) {
    return std::string(item);
  } else if constexpr (std::same_as<T, char>) {
    if (item.empty()) throw std::runtime_error(pg_binary::scalar_traits<char>::lengthError);
    return item[0];
  } else if constexpr (std::same_as<T, bool>) {
    return item == "t";
  } else if constexpr (std::integral<T>) {
    return static_cast<T>(std::stoll(std::string(item)));
  } else {
    return parseText<T>(item);
  }
}

// Reads the array text by cutting at commas: {1,NULL,3} loses its braces, then gives 1, skips NULL
// and gives 3. The result holds 1 and 3, so positions may differ from those in the database.
template <pg_cell_type T>
std::vector<T> parseTextArray(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}') text = text.substr(1, text.size() - 2);
  std::vector<T> out;
  // Without this, {} would be read as one empty element, which the number conversions reject.
  if (text.empty()) return out;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (item != "NULL") out.push_back(parseTextElement<T>(item));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Binary one-dimensional array; never reads beyond `length`. NULL elements of
// fixed-width types are skipped like "NULL" in the text form.
template <pg_cell_type T>
std::vector<T> parseBinaryArray(const char* data, int length) {
  using namespace pg_binary;
  std::vector<T> out;
  // Only the dimension count is needed at first: the server sends an empty array with zero
  // dimensions and no element count, shorter than kArrayHeaderSize.
  if (length < 4) throwTruncatedArray();
  const std::int32_t dimensions = takeInt32(data);
  if (dimensions == 0) return out;
  if (dimensions != 1) throwArrayDimensions();
  if (length < kArrayHeaderSize) throwTruncatedArray();
  const std::int32_t count = takeInt32(data + kArrayCountOffset);
  if (count <= 0) return out;
  // The announced count is capped by the number of length prefixes that fit in the cell: a count
  // of 1000000 with 8 bytes after the header reserves 2 elements.
  out.reserve(
      std::min<std::size_t>(static_cast<std::size_t>(count),
                            static_cast<std::size_t>(length - kArrayHeaderSize) / kElementLengthSize));
  int pos = kArrayHeaderSize;
  for (std::int32_t i = 0; i < count; ++i) {
    if (length - pos < kElementLengthSize) throwTruncatedArray();
    const std::int32_t elementLength = takeInt32(data + pos);
    pos += kElementLengthSize;
    if constexpr (std::same_as<T, std::string>) {
      if (elementLength < 0) throwNullTextElement();
    } else {
      if (elementLength == kNullElementLength) continue;  // skipped, as in the text form
      // Only the width is compared with T, not the element type in the header, so T must match the
      // column's element type.
      if (elementLength != scalar_traits<T>::width) throwArrayElementLength();
    }
    // Remaining bytes are compared by subtraction, as pos plus a large elementLength could
    // overflow int.
    if (length - pos < elementLength) throwTruncatedArray();
    if constexpr (std::same_as<T, std::string>)
      out.emplace_back(data + pos, static_cast<std::size_t>(elementLength));
    else
      out.push_back(scalar_traits<T>::take(data + pos));
    pos += elementLength;
  }
  return out;
}

// Payload bytes of one element, without its length prefix; bindArray() uses it both to size the
// buffer and to fill it, so the two must agree.
inline std::size_t elementSize(const std::string& value) { return value.size(); }
template <pg_binary::fixed_width T>
std::size_t elementSize(const T&) {
  return pg_binary::scalar_traits<T>::width;
}

}  // namespace pg_cell_detail

template <pg_binary::fixed_width T>
void pgBind::bindFixed(T value) {
  using traits = pg_binary::scalar_traits<T>;
  std::vector<char> buffer(traits::width);
  traits::put(value, buffer.data());
  appendParam(traits::oid, std::move(buffer), 1);
}

template <pg_cell_type T>
void pgBind::bindArray(const std::vector<T>& values) {
  using namespace pg_binary;
  Oid elementOid = kTextOid;
  Oid arrayOid = kTextArrayOid;
  if constexpr (fixed_width<T>) {
    elementOid = scalar_traits<T>::oid;
    arrayOid = scalar_traits<T>::arrayOid;
  }
  // For three int values the sum is the header plus 3 * (4 + 4) = 24 bytes.
  std::size_t total = kArrayHeaderSize;
  for (const T& value : values) total += kElementLengthSize + pg_cell_detail::elementSize(value);
  // Also keeps the int32 casts below in range, since neither the number of elements nor the size
  // of one can exceed total.
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    pg_cell_detail::throwValueTooLong();
  }

  std::vector<char> buffer(total);
  char* out = buffer.data();
  // Header fields in wire order: one dimension, no NULL elements, element type, count, and a lower
  // bound of 1. An empty list has count 0 and no elements after the header.
  putInt32(1, out);
  putInt32(0, out + 4);
  putInt32(static_cast<std::int32_t>(elementOid), out + 8);
  putInt32(static_cast<std::int32_t>(values.size()), out + kArrayCountOffset);
  putInt32(1, out + 16);
  out += kArrayHeaderSize;
  for (const T& value : values) {
    const auto size = static_cast<std::int32_t>(pg_cell_detail::elementSize(value));
    putInt32(size, out);
    out += kElementLengthSize;
    if constexpr (std::same_as<T, std::string>)
      std::copy(value.begin(), value.end(), out);
    else
      scalar_traits<T>::put(value, out);
    out += size;
  }
  appendParam(arrayOid, std::move(buffer), 1);
}

template <pg_cell_type T>
T pgBind::readScalar(const char* data, int length, bool binary, Oid oid) {
  // Strings take the cell bytes as they are, apart from the jsonb version byte; in a binary result
  // a number therefore comes out as its raw bytes, not as digits.
  if constexpr (std::same_as<T, std::string>) {
    if (data == nullptr || length <= 0) return {};
    // Binary jsonb starts with a one-byte format version.
    if (binary && oid == pg_binary::kJsonbOid)
      return std::string(data + 1, static_cast<std::size_t>(length - 1));
    return std::string(data, static_cast<std::size_t>(length));
  } else {
    using traits = pg_binary::scalar_traits<T>;
    if (data == nullptr) length = 0;
    if (binary) {
      // There is no widening or narrowing: reading an int8 cell such as count(*) as int compares 8
      // bytes with 4 and throws.
      if (length != traits::width) throw std::runtime_error(traits::lengthError);
      return traits::take(data);
    }
    return pg_cell_detail::parseText<T>(std::string_view(data == nullptr ? "" : data, length));
  }
}

template <pg_cell_type T>
std::vector<T> pgBind::readArray(const char* data, int length, bool binary) {
  if (data == nullptr || length <= 0) return {};
  if (!binary)
    return pg_cell_detail::parseTextArray<T>(std::string_view(data, static_cast<std::size_t>(length)));
  return pg_cell_detail::parseBinaryArray<T>(data, length);
}

template <pg_cell_type T>
T pgBind::get(int row, int col) const {
  const cell_ref c = cell(row, col);
  return readScalar<T>(c.data, c.length, c.binary, c.oid);
}

template <pg_cell_type T>
std::vector<T> pgBind::getArray(int row, int col) const {
  // Returns empty where get() would throw, so a NULL array and an empty one look the same to the
  // caller; getIsNull() tells them apart.
  if (!inResult(row, col) || PQgetisnull(m_res.get(), row, col)) return {};
  const char* data = PQgetvalue(m_res.get(), row, col);
  const int length = PQgetlength(m_res.get(), row, col);
  return readArray<T>(data, length, PQfformat(m_res.get(), col) == 1);
}
