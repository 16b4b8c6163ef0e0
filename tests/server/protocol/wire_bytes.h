// Test helpers: hex byte strings and one-call encode/decode of records.
#pragma once

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/protocol/px_msg.h"

namespace wire {

// "94 CD 0F A1" -> bytes; blanks are ignored.
inline std::string hex(std::string_view text) {
  std::string bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (digit < 0 || digit > 15) throw std::invalid_argument("bad hex digit");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex length");
  return bytes;
}

// Bytes -> "94 CD 0F" for readable failure messages.
inline std::string to_hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char b : bytes) {
    if (!text.empty()) text.push_back(' ');
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

inline std::string zeros(std::size_t n) { return std::string(n, '\0'); }

// Encodes record with msg::serialized into a buffer of the given capacity;
// throws when encoding fails.
template <class Record>
std::string encode(const Record& record, int capacity = 1 << 21) {
  std::vector<char> buffer(static_cast<std::size_t>(capacity));
  int size = -1;
  if (!msg::serialized(record, buffer.data(), capacity, size)) throw std::runtime_error("encode failed");
  return std::string(buffer.data(), static_cast<std::size_t>(size));
}

template <class Record>
bool decode(const std::string& bytes, Record& record) {
  return msg::deserialized(bytes.data(), static_cast<int>(bytes.size()), record);
}

}  // namespace wire
