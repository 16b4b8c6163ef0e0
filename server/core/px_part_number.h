// px_part_number: the identity of a part within a tenant, a text of 1 to 12
// characters over a 33-character alphabet (no I, O, Z, no lower case). The
// database and the message records carry its base-33 value as a signed 64-bit
// integer; the text may hold leading zeros, the value does not see them.
//
// Failures are std::invalid_argument; a failed assignment or += leaves the
// object unchanged. Values of 33^12 or more have no 12-character text and are
// refused like negative ones.
//
// Thread safety: a plain value; the class constants are read-only.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

class px_part_number {
 public:
  static constexpr std::string_view m_serial = "0123456789ABCDEFGHJKLMNPQRSTUVWXY";
  static constexpr int m_max_length = 12;
  // 33^12 - 1, the value of YYYYYYYYYYYY.
  static constexpr int64_t m_max_value = 1667889514952984960LL;
  static const std::array<int32_t, 256> m_charToValueTable;

  px_part_number();
  explicit px_part_number(std::string_view text);
  explicit px_part_number(int64_t value);

  px_part_number& operator=(std::string_view text);
  px_part_number& operator=(int64_t value);

  int64_t to_int64() const;
  std::string to_stdString() const { return std::string(m_text); }

  // Texts are compared byte for byte ("0001" != "1"); ordering uses values.
  bool operator==(const px_part_number& other) const;
  bool operator<(const px_part_number& other) const { return to_int64() < other.to_int64(); }

  px_part_number& operator++();
  px_part_number operator++(int);
  px_part_number& operator+=(int32_t n);

  // prefix + "0001"; the prefix has at most 8 characters.
  static px_part_number generateFirstNumber(std::string_view prefix);
  // 8 to 12 alphabet characters; never throws.
  static bool check(std::string_view text);
  static int64_t strToInt64(std::string_view text);
  static std::string int64ToStr(int64_t value);

  friend std::ostream& operator<<(std::ostream& out, const px_part_number& number) {
    return out << number.m_text;
  }

 private:
  void set_value(int64_t value);

  char m_text[m_max_length + 1] = {};
};
