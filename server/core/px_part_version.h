// px_part_version: the version of a part, one or two major letters (A to Y
// without I and O), a dot and a minor number of 1 to 3 digits, as in "B.25".
// The database and the records carry its integer form, which sorts in version
// order: one letter c*1000 + n, two letters c1*100000 + c2*1000 + n.
//
// Text never fails: a malformed text yields "YY.999". The integer constructor
// throws std::out_of_range; check_out and revise throw std::overflow_error;
// on failure the object is unchanged.
//
// Thread safety: a plain value; the class constants are read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

class px_part_version {
 public:
  static constexpr std::string_view m_serial = "ABCDEFGHJKLMNPQRSTUVWXY";
  static constexpr int m_max_ordinal = 552;  // YY

  px_part_version();
  explicit px_part_version(const char* text);
  explicit px_part_version(std::string_view text);
  explicit px_part_version(const std::string& text) : px_part_version(std::string_view(text)) {}
  explicit px_part_version(int32_t value);

  px_part_version& operator=(const char* text);
  px_part_version& operator=(std::string_view text);
  px_part_version& operator=(const std::string& text) { return *this = std::string_view(text); }
  px_part_version& operator=(int32_t value);

  int32_t to_int() const;
  std::string to_stdString() const;

  px_part_version& check_out();
  px_part_version& revise();

  bool operator==(const px_part_version& other) const;
  bool operator!=(const px_part_version& other) const { return !(*this == other); }
  bool operator<(const px_part_version& other) const { return order(other) < 0; }
  bool operator>(const px_part_version& other) const { return order(other) > 0; }
  bool operator<=(const px_part_version& other) const { return *this < other || *this == other; }
  bool operator>=(const px_part_version& other) const { return *this > other || *this == other; }

  // Against text: a text that fails checkStr (or a null pointer) is equal to
  // nothing, unequal to everything and ordered against nothing.
  bool operator==(const char* text) const { return compare_text(text, &px_part_version::eq); }
  bool operator!=(const char* text) const { return !(*this == text); }
  bool operator<(const char* text) const { return compare_text(text, &px_part_version::lt); }
  bool operator>(const char* text) const { return compare_text(text, &px_part_version::gt); }
  bool operator<=(const char* text) const { return compare_text(text, &px_part_version::le); }
  bool operator>=(const char* text) const { return compare_text(text, &px_part_version::ge); }
  bool operator==(const std::string& text) const { return compare_text(text, &px_part_version::eq); }
  bool operator!=(const std::string& text) const { return !(*this == text); }
  bool operator<(const std::string& text) const { return compare_text(text, &px_part_version::lt); }
  bool operator>(const std::string& text) const { return compare_text(text, &px_part_version::gt); }
  bool operator<=(const std::string& text) const { return compare_text(text, &px_part_version::le); }
  bool operator>=(const std::string& text) const { return compare_text(text, &px_part_version::ge); }

  static bool checkStr(std::string_view text);
  static bool checkStr(const char* text) { return text != nullptr && checkStr(std::string_view(text)); }
  static int majorToNumber(std::string_view major);
  static std::string numberToMajor(int ordinal);
  static int32_t strToInt(std::string_view text);
  // A null pointer counts as malformed text, as for the constructor.
  static int32_t strToInt(const char* text) { return px_part_version(text).to_int(); }
  static std::string intToStr(int32_t value);

  friend std::ostream& operator<<(std::ostream& out, const px_part_version& version) {
    return out << version.m_major << '.' << version.m_minor;
  }

 private:
  using relation = bool (px_part_version::*)(const px_part_version&) const;
  bool eq(const px_part_version& o) const { return *this == o; }
  bool lt(const px_part_version& o) const { return *this < o; }
  bool gt(const px_part_version& o) const { return *this > o; }
  bool le(const px_part_version& o) const { return *this <= o; }
  bool ge(const px_part_version& o) const { return *this >= o; }

  static std::optional<px_part_version> from_valid_text(std::string_view text);
  bool compare_text(const char* text, relation rel) const;
  bool compare_text(const std::string& text, relation rel) const;
  // <0, 0, >0 by major ordinal, then minor number.
  int order(const px_part_version& other) const;
  int minor_number() const;
  void set_text(std::string_view text);

  char m_major[3] = {};
  char m_minor[4] = {};
};
