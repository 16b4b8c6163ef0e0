#include "server/core/px_dosage.h"

#include <limits>

namespace {

constexpr int64_t kScale = 1000000;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading digits of `text` as a non-negative number, saturating at the
// largest integer part a count of millionths can hold.
int64_t leading_digits(std::string_view text) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kScale;
  int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) break;
    value = value * 10 + (c - '0');
    if (value > kLimit) return kLimit;
  }
  return value;
}

}  // namespace

int64_t px_dosage::parse(std::string_view text) {
  if (text.empty()) return 0;
  const bool negative = text.front() == '-';
  const std::size_t dot = text.find('.');
  const std::string_view integer_text = text.substr(0, dot);
  const int64_t integer_part = leading_digits(negative ? integer_text.substr(1) : integer_text);

  int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    char field[7] = "000000";
    const std::string_view digits = text.substr(dot + 1, 6);
    digits.copy(field, digits.size());
    fraction = leading_digits(field);
  }
  // Taken unsigned so that an integer part at the saturation limit plus a
  // large fraction cannot overflow; the result saturates at the range ends.
  const uint64_t magnitude = static_cast<uint64_t>(integer_part) * kScale + static_cast<uint64_t>(fraction);
  constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative)
    return magnitude > kLargest ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return magnitude > kLargest ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(magnitude);
}

std::string px_dosage::to_string() const {
  if (m_raw == 0) return "0";
  // The magnitude is taken unsigned so that the most negative count has one.
  const uint64_t magnitude = m_raw < 0 ? 0 - static_cast<uint64_t>(m_raw) : static_cast<uint64_t>(m_raw);
  std::string text = m_raw < 0 ? "-" : "";
  text += std::to_string(magnitude / kScale);
  const uint64_t fraction = magnitude % kScale;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 6 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}
