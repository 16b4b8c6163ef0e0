/*
 * Checks form texts character by character, without changing them or reporting a reason. Small
 * helpers for ASCII classes and canonical numbers carry most of the rules, and the address check
 * tries IPv4, IPv6 and host name in turn. Length is tested before conversion wherever a number is
 * parsed with the standard library, so those conversions cannot overflow or throw for range.
 */
#include "console/dv_validators.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace dv_validators {
namespace {

// Explicit ranges keep these tests independent of the locale; bytes of non-ASCII UTF-8 characters
// fail all three.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True for empty text, so callers that need a digit must test for emptiness themselves.
bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// Digits only, and no leading zero unless the text is a single digit.
bool is_canonical_number(std::string_view text) {
  if (text.empty() || !all_digits(text)) return false;
  return text.size() == 1 || text[0] != '0';
}

bool is_postgres_identifier(const std::string& text) {
  if (text.empty() || text.size() > 63) return false;
  if (!is_alpha(text[0]) && text[0] != '_') return false;
  for (char c : text)
    if (!is_alpha(c) && !is_digit(c) && c != '_' && c != '$') return false;
  return true;
}

}  // namespace

bool isValidPort(const std::string& text) {
  // At most five digits reach stoul: "65535" passes, "65536" fails below, and "080" fails here for
  // its leading zero.
  if (text.size() > 5 || !is_canonical_number(text)) return false;
  return std::stoul(text) <= 65535;
}

bool isPositiveInteger(const std::string& text) {
  return !text.empty() && text[0] != '0' && all_digits(text);
}

bool isValidPostgresDbName(const std::string& text) { return is_postgres_identifier(text); }
bool isValidPostgresUsername(const std::string& text) { return is_postgres_identifier(text); }

bool isExistingDirectory(const std::string& text) {
  if (text.empty()) return false;
  // The error_code overload reports file-system errors without throwing; the catch covers what
  // building the path may throw.
  try {
    std::error_code ec;
    return std::filesystem::is_directory(std::filesystem::path(text), ec) && !ec;
  } catch (...) {
    return false;
  }
}

bool is_valid_ipv4(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  int parts = 0;
  std::string_view rest = text;
  while (true) {
    size_t dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    if (part.size() > 3 || !is_canonical_number(part)) return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

bool is_valid_ipv6(const std::string& text) {
  if (text.empty()) return false;
  size_t first = text.find("::");
  bool compressed = first != std::string::npos;
  if (compressed && text.find("::", first + 2) != std::string::npos) return false;

  std::vector<std::string_view> groups;
  std::string_view view = text;
  size_t start = 0;
  for (size_t i = 0; i < view.size(); ++i) {
    if (view[i] != ':') continue;
    groups.push_back(view.substr(start, i - start));
    // The second colon of a "::" is skipped, so "fe80::1" splits into "fe80" and "1".
    if (i + 1 < view.size() && view[i + 1] == ':') ++i;
    start = i + 1;
  }
  groups.push_back(view.substr(start));

  if (compressed ? groups.size() > 8 : groups.size() != 8) return false;
  for (std::string_view group : groups) {
    if (group.size() > 4) return false;
    for (char c : group)
      if (!is_hex(c)) return false;
  }
  return true;
}

bool is_valid_host_name(const std::string& text) {
  if (text.empty() || text.size() > 253 || text.front() == '.') return false;
  std::string_view rest = text;
  // One final dot, as in "example.com.", marks a fully qualified name and is not part of a label.
  if (rest.back() == '.') rest.remove_suffix(1);

  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t dot = rest.find('.', start);
    if (dot == std::string_view::npos) {
      if (start < rest.size() || pieces.empty()) pieces.push_back(rest.substr(start));
      break;
    }
    pieces.push_back(rest.substr(start, dot - start));
    start = dot + 1;
  }
  if (pieces.empty()) return false;
  for (std::string_view piece : pieces) {
    if (piece.empty() || piece.size() > 63) return false;
    if (piece.front() == '-' || piece.back() == '-') return false;
    for (char c : piece)
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
  }
  return pieces.size() < 2 || !all_digits(pieces.back());
}

bool is_valid_ip_or_domain(const std::string& text) {
  return is_valid_ipv4(text) || is_valid_ipv6(text) || is_valid_host_name(text);
}

// Sets no upper limit; render_settings later refuses an id above 2147483647.
bool isValidTenantId(const std::string& text) { return is_canonical_number(text); }

bool isValidTenantName(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

// The bound here is 64 bits wide, while render_settings takes only values that fit a signed 32-bit
// integer.
bool isValidThreadCount(const std::string& text) {
  if (text.empty() || text.size() > 20 || text[0] == '0' || !all_digits(text)) return false;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = UINT64_MAX;
  for (char c : text) {
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161, a next digit 5 gives exactly the maximum and passes; for 6 the quotient
    // is one lower and the text is refused.
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace dv_validators
