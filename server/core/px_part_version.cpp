/*
 * Parses, orders and advances part versions, and packs them into integers. The major letters and
 * the minor digits live in two zero-terminated fields, filled either from text that passed
 * checkStr or from a decoded integer. Ordering and revise go through an ordinal for the major
 * letters, whereas the integer form uses their character codes. Operations that can throw do so
 * before they write a field.
 */
#include "server/core/px_part_version.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* kFirstCharMessage = "first character: Integer value out of char range";
constexpr const char* kSecondCharMessage = "second character: Integer value out of char range";
constexpr const char* kMinorRangeMessage = "small version value out of integer range";
constexpr const char* kMinorOverflowMessage = "Minor version overflow. Maximum is 999.";
constexpr const char* kMajorOverflowMessage = "Major version overflow. Maximum is YY.";
constexpr std::string_view kHighestVersion = "YY.999";

// Position of a major letter in the alphabet, or -1.
int letter_position(char c) {
  const std::size_t pos = px_part_version::m_serial.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// The range test comes before the cast to char, which could otherwise turn a large code into a
// letter: 321 would narrow to 65, 'A'.
bool is_major_letter_code(int32_t code) {
  return code >= 0 && code <= 127 && letter_position(static_cast<char>(code)) >= 0;
}

// Expects digits only and does no checking; at most three reach it from the minor field, so the
// result stays within 999.
int decimal_value(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

struct decoded_version {
  std::string major;
  std::string minor;
};

// Splits the integer form without touching any object. 6566003 gives first letter 65 ('A'), rest
// 66003, second letter 66 ('B') and minor 3, that is "AB.3".
decoded_version decode(int32_t value) {
  int32_t rest = value;
  std::string major;
  // One-letter versions end at 89999 ("Y.999"), so a larger value than 99999 must carry a first
  // letter.
  if (value > 99999) {
    const int32_t first = value / 100000;
    if (!is_major_letter_code(first)) throw std::out_of_range(kFirstCharMessage);
    major.push_back(static_cast<char>(first));
    rest = value % 100000;
  }
  const int32_t letter = rest / 1000;
  // This also checks the sole letter of a one-letter version, so a bad one is reported as the
  // second character.
  if (rest < 0 || !is_major_letter_code(letter)) throw std::out_of_range(kSecondCharMessage);
  major.push_back(static_cast<char>(letter));
  const int32_t minor = rest % 1000;
  if (minor < 1 || minor > 999) throw std::out_of_range(kMinorRangeMessage);
  return {major, std::to_string(minor)};
}

// Zero-fills the field, then copies at most N - 1 characters, so the field stays terminated and no
// old tail remains.
template <std::size_t N>
void copy_field(char (&field)[N], std::string_view text) {
  std::fill(std::begin(field), std::end(field), '\0');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), N - 1)), field);
}

}  // namespace

px_part_version::px_part_version() { set_text("A.1"); }

px_part_version::px_part_version(const char* text) { *this = text; }

px_part_version::px_part_version(std::string_view text) { *this = text; }

px_part_version::px_part_version(int32_t value) { *this = value; }

px_part_version& px_part_version::operator=(const char* text) {
  // Null is replaced before a string_view is built from it, because that construction would read
  // through the pointer.
  return *this = (text == nullptr ? kHighestVersion : std::string_view(text));
}

px_part_version& px_part_version::operator=(std::string_view text) {
  set_text(checkStr(text) ? text : kHighestVersion);
  return *this;
}

px_part_version& px_part_version::operator=(int32_t value) {
  // Decoding finishes before either field is written, so an exception cannot leave a new major
  // beside an old minor.
  const decoded_version decoded = decode(value);
  copy_field(m_major, decoded.major);
  copy_field(m_minor, decoded.minor);
  return *this;
}

// Expects text with a dot and does not validate it; callers pass a fixed version or text that
// checkStr accepted.
void px_part_version::set_text(std::string_view text) {
  const std::size_t dot = text.find('.');
  copy_field(m_major, text.substr(0, dot));
  copy_field(m_minor, text.substr(dot + 1));
}

int px_part_version::minor_number() const { return decimal_value(m_minor); }

// "B.25" gives 66 * 1000 + 25 = 66025. The minor is taken as a number, so "B.025" gives the same
// integer.
int32_t px_part_version::to_int() const {
  const std::size_t letters = std::strlen(m_major);
  const auto code = [this](std::size_t i) {
    return static_cast<int32_t>(static_cast<unsigned char>(m_major[i]));
  };
  const int32_t minor = minor_number();
  if (letters == 2) return code(0) * 100000 + code(1) * 1000 + minor;
  if (letters == 1) return code(0) * 1000 + minor;
  return minor;
}

std::string px_part_version::to_stdString() const {
  if (m_major[0] == '\0' || m_minor[0] == '\0') return {};
  return std::string(m_major) + "." + m_minor;
}

// Raises the minor number and keeps the major letters: "B.25" becomes "B.26". Leading zeros are
// not kept, so "B.007" becomes "B.8".
px_part_version& px_part_version::check_out() {
  const int minor = minor_number();
  if (minor >= 999) throw std::overflow_error(kMinorOverflowMessage);
  copy_field(m_minor, std::to_string(minor + 1));
  return *this;
}

// Moves to the next major and restarts the minor at 1: "Y.7" becomes "AA.1", and "AY.3" becomes
// "BA.1".
px_part_version& px_part_version::revise() {
  const int ordinal = majorToNumber(m_major);
  if (ordinal >= m_max_ordinal) throw std::overflow_error(kMajorOverflowMessage);
  copy_field(m_major, numberToMajor(ordinal + 1));
  copy_field(m_minor, "1");
  return *this;
}

bool px_part_version::operator==(const px_part_version& other) const {
  return std::strcmp(m_major, other.m_major) == 0 && std::strcmp(m_minor, other.m_minor) == 0;
}

// Ordinals place "Y" (23) before "AA" (24), which comparing the letters as text would reverse.
// Minors compare as numbers, so "A.9" comes before "A.10".
int px_part_version::order(const px_part_version& other) const {
  const int a = majorToNumber(m_major);
  const int b = majorToNumber(other.m_major);
  if (a != b) return a < b ? -1 : 1;
  const int ma = minor_number();
  const int mb = other.minor_number();
  return ma == mb ? 0 : (ma < mb ? -1 : 1);
}

std::optional<px_part_version> px_part_version::from_valid_text(std::string_view text) {
  // The check must come first because the constructor turns malformed text into "YY.999", which
  // would then compare as a real version.
  if (!checkStr(text)) return std::nullopt;
  return px_part_version(text);
}

bool px_part_version::compare_text(const char* text, relation rel) const {
  if (text == nullptr) return false;
  // Building a std::string selects the other overload; passing the pointer on would call this one
  // again.
  return compare_text(std::string(text), rel);
}

bool px_part_version::compare_text(const std::string& text, relation rel) const {
  const std::optional<px_part_version> other = from_valid_text(text);
  // The relation is a pointer to one of the private comparison wrappers, and it runs only when the
  // text was valid.
  return other.has_value() && (this->*rel)(*other);
}

bool px_part_version::checkStr(std::string_view text) {
  // The shortest form is "A.1" and the longest "YY.999". The parts still need their own limits
  // below, since "ABCD.1" also has six characters.
  if (text.size() < 3 || text.size() > 6) return false;
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.find('.', dot + 1) != std::string_view::npos) return false;
  const std::string_view major = text.substr(0, dot);
  const std::string_view minor = text.substr(dot + 1);
  if (major.empty() || major.size() > 2 || minor.empty() || minor.size() > 3) return false;
  if (!std::all_of(major.begin(), major.end(), [](char c) { return letter_position(c) >= 0; })) return false;
  return std::all_of(minor.begin(), minor.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One letter maps to 1..23 and two letters to 24..552: "AA" is 24, "BA" is 24 + 23 = 47 and "YY"
// is 24 + 23 * 22 + 22 = 552. Anything else gives 0.
int px_part_version::majorToNumber(std::string_view major) {
  if (major.size() == 1) {
    const int p = letter_position(major[0]);
    return p < 0 ? 0 : p + 1;
  }
  if (major.size() == 2) {
    const int p1 = letter_position(major[0]);
    const int p2 = letter_position(major[1]);
    if (p1 < 0 || p2 < 0) return 0;
    return 24 + 23 * p1 + p2;
  }
  return 0;
}

// Inverse of majorToNumber. Ordinal 47 gives k = 23, whose quotient 1 and remainder 0 select "BA";
// an ordinal outside 1..552 gives an empty text.
std::string px_part_version::numberToMajor(int ordinal) {
  if (ordinal >= 1 && ordinal <= 23) return std::string(1, m_serial[static_cast<std::size_t>(ordinal - 1)]);
  if (ordinal >= 24 && ordinal <= m_max_ordinal) {
    const auto k = static_cast<std::size_t>(ordinal - 24);
    return {m_serial[k / 23], m_serial[k % 23]};
  }
  return {};
}

// Malformed text gives 8989999, the integer form of "YY.999".
int32_t px_part_version::strToInt(std::string_view text) { return px_part_version(text).to_int(); }

// An integer that decode refuses throws std::out_of_range; there is no fallback version as there
// is for text.
std::string px_part_version::intToStr(int32_t value) { return px_part_version(value).to_stdString(); }
