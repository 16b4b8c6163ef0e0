/*
 * Converts between part number texts and their base-33 values, and does arithmetic on them. The
 * object stores only the text; the value is computed from it on demand, and a changed value is
 * turned back into text. Input is validated before the stored text is touched, so an exception
 * leaves the old number in place. The digit table serves both validation and conversion.
 */
#include "server/core/px_part_number.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kLengthMessage = "The string length must be between 1 and 12 characters.";
constexpr const char* kCharacterMessage = "String contains invalid Base33 characters (or I/O/Z/lowercase).";
constexpr const char* kNegativeMessage = "The numerical representation cannot be negative.";
constexpr const char* kTooLargeMessage =
    "The numerical representation exceeds the largest part number (YYYYYYYYYYYY).";
constexpr const char* kPrefixMessage = "The length of the prefix character cannot exceed 8 bytes.";

// Maps each byte to its digit value, such as 'A' to 10 and 'Y' to 32, with -1 for bytes outside
// the alphabet.
constexpr std::array<int32_t, 256> build_table() {
  std::array<int32_t, 256> table{};
  table.fill(-1);
  for (std::size_t i = 0; i < px_part_number::m_serial.size(); ++i)
    table[static_cast<unsigned char>(px_part_number::m_serial[i])] = static_cast<int32_t>(i);
  return table;
}

void validate_text(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(px_part_number::m_max_length))
    throw std::invalid_argument(kLengthMessage);
  // The cast to unsigned char keeps bytes above 127 from becoming negative indexes. A zero byte is
  // not in the alphabet, so an accepted text cannot end early once stored.
  for (char c : text)
    if (px_part_number::m_charToValueTable[static_cast<unsigned char>(c)] == -1)
      throw std::invalid_argument(kCharacterMessage);
}

void validate_value(int64_t value) {
  if (value < 0) throw std::invalid_argument(kNegativeMessage);
  if (value > px_part_number::m_max_value) throw std::invalid_argument(kTooLargeMessage);
}

// Needs validated text, since a -1 from the table would silently distort the sum. "1A" gives 1 *
// 33 + 10 = 43, and twelve digits still fit in int64_t.
int64_t value_of(std::string_view text) {
  int64_t value = 0;
  for (char c : text) value = value * 33 + px_part_number::m_charToValueTable[static_cast<unsigned char>(c)];
  return value;
}

}  // namespace

const std::array<int32_t, 256> px_part_number::m_charToValueTable = build_table();

px_part_number::px_part_number() { m_text[0] = '0'; }

px_part_number::px_part_number(std::string_view text) { *this = text; }

px_part_number::px_part_number(int64_t value) { *this = value; }

px_part_number& px_part_number::operator=(std::string_view text) {
  validate_text(text);
  // Clearing the whole field removes the tail of a longer previous text and leaves the terminating
  // zero in place.
  std::fill(std::begin(m_text), std::end(m_text), '\0');
  std::copy(text.begin(), text.end(), m_text);
  return *this;
}

px_part_number& px_part_number::operator=(int64_t value) {
  validate_value(value);
  set_value(value);
  return *this;
}

// Rebuilds the text from the value, so leading zeros are lost: "0001" plus 1 becomes "2", while
// "A0001" becomes "A0002".
void px_part_number::set_value(int64_t value) {
  const std::string text = int64ToStr(value);
  std::fill(std::begin(m_text), std::end(m_text), '\0');
  std::copy(text.begin(), text.end(), m_text);
}

int64_t px_part_number::to_int64() const { return value_of(m_text); }

bool px_part_number::operator==(const px_part_number& other) const {
  return std::string_view(m_text) == std::string_view(other.m_text);
}

px_part_number& px_part_number::operator++() { return *this += 1; }

px_part_number px_part_number::operator++(int) {
  px_part_number previous(*this);
  ++*this;
  return previous;
}

// A negative n counts down; a result below zero is refused.
px_part_number& px_part_number::operator+=(int32_t n) {
  // The value is at most 33^12 - 1, far from the int64 limits, so the sum
  // cannot overflow before it is validated.
  const int64_t next = to_int64() + n;
  validate_value(next);
  set_value(next);
  return *this;
}

// Eight prefix characters plus four digits fill the maximum of 12. The constructor checks the
// prefix characters, and an empty prefix gives "0001".
px_part_number px_part_number::generateFirstNumber(std::string_view prefix) {
  if (prefix.size() > 8) throw std::invalid_argument(kPrefixMessage);
  std::string text(prefix);
  text += "0001";
  return px_part_number(std::string_view(text));
}

// Narrower than the constructor, which also takes texts of 1 to 7 characters.
bool px_part_number::check(std::string_view text) {
  if (text.size() < 8 || text.size() > static_cast<std::size_t>(m_max_length)) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return m_charToValueTable[static_cast<unsigned char>(c)] != -1; });
}

int64_t px_part_number::strToInt64(std::string_view text) {
  validate_text(text);
  return value_of(text);
}

std::string px_part_number::int64ToStr(int64_t value) {
  validate_value(value);
  // The loop below would produce an empty text for zero.
  if (value == 0) return "0";
  std::string text;
  while (value > 0) {
    // Digits come out lowest first, so 43 yields "A1" and the reversal makes it "1A".
    text.push_back(m_serial[static_cast<std::size_t>(value % 33)]);
    value /= 33;
  }
  std::reverse(text.begin(), text.end());
  return text;
}
