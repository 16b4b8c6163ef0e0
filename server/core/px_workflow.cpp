/*
 * Converts audit letters to texts and back, and parses, compares, prints and advances workflow
 * node ids. Text reaches an id through set_text(), which stores it only if accepts() agrees;
 * numbers are range-checked in their constructors instead. Either way a refused value leaves both
 * fields empty, which reads as integer form 0. Ordering uses the integer form, while equality uses
 * the stored characters. The id constants are built during static initialisation, so static
 * initialisers of other units cannot rely on them.
 */
#include "server/core/px_workflow.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::size_t kFieldLength = 3;
// Three characters of major, the dot and three of minor, as in "999.999".
constexpr std::size_t kMaxTextLength = 7;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Skips anything that is not a digit, so the '+' kept in "+12" does no harm and an empty field
// gives 0. A field holds at most three characters, so the value cannot overflow.
int32_t decimal_value(const char* text) {
  int32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p)
    if (is_digit(*p)) value = value * 10 + (*p - '0');
  return value;
}

// Clears the whole field first, because writing "12" over "999" would otherwise leave "129". At
// most N - 1 characters are copied, so a terminating zero always remains; longer text is cut,
// which is why callers check the length beforehand.
template <std::size_t N>
void copy_field(char (&field)[N], std::string_view text) {
  std::fill(std::begin(field), std::end(field), '\0');
  std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), N - 1)), field);
}

}  // namespace

// m_value and m_text are parallel: 'R' is at index 2 and so gives m_text[2], "reject". A new
// letter needs its text at the same index.
std::string pl_workflow_audit_result::getText(char letter) {
  const std::size_t pos = m_value.find(letter);
  return pos == std::string_view::npos ? std::string() : std::string(m_text[pos]);
}

// The fallback is the same letter that "unknown" gives, so a caller cannot tell unrecognised text
// from that one.
char pl_workflow_audit_result::getValue(std::string_view text) {
  for (std::size_t i = 0; i < m_value.size(); ++i)
    if (m_text[i] == text) return m_value[i];
  return 'N';
}

// Built in this order during static initialisation of this unit.
const pl_workflow_node_id pl_workflow_node_id::m_node_1("1");
const pl_workflow_node_id pl_workflow_node_id::m_node_2("2");
const pl_workflow_node_id pl_workflow_node_id::m_node_2_1("2.1");
const pl_workflow_node_id pl_workflow_node_id::m_node_2_2("2.2");
const pl_workflow_node_id pl_workflow_node_id::m_node_2_3("2.3");
const pl_workflow_node_id pl_workflow_node_id::m_node_2_4("2.4");
const pl_workflow_node_id pl_workflow_node_id::m_node_2_5("2.5");
const pl_workflow_node_id pl_workflow_node_id::m_node_3("3");
const pl_workflow_node_id pl_workflow_node_id::m_node_3_1("3.1");
const pl_workflow_node_id pl_workflow_node_id::m_node_3_2("3.2");
const pl_workflow_node_id pl_workflow_node_id::m_node_3_3("3.3");
const pl_workflow_node_id pl_workflow_node_id::m_node_3_4("3.4");
const pl_workflow_node_id pl_workflow_node_id::m_node_3_5("3.5");
const pl_workflow_node_id pl_workflow_node_id::m_node_4("4");
const pl_workflow_node_id pl_workflow_node_id::m_node_4_1("4.1");
const pl_workflow_node_id pl_workflow_node_id::m_node_4_2("4.2");
const pl_workflow_node_id pl_workflow_node_id::m_node_4_3("4.3");
const pl_workflow_node_id pl_workflow_node_id::m_node_4_4("4.4");
const pl_workflow_node_id pl_workflow_node_id::m_node_4_5("4.5");
const pl_workflow_node_id pl_workflow_node_id::m_node_5("5");
const pl_workflow_node_id pl_workflow_node_id::m_node_5_1("5.1");
const pl_workflow_node_id pl_workflow_node_id::m_node_5_2("5.2");
const pl_workflow_node_id pl_workflow_node_id::m_node_5_3("5.3");
const pl_workflow_node_id pl_workflow_node_id::m_node_5_4("5.4");
const pl_workflow_node_id pl_workflow_node_id::m_node_5_5("5.5");
const pl_workflow_node_id pl_workflow_node_id::m_node_6("6");
const pl_workflow_node_id pl_workflow_node_id::m_node_6_1("6.1");
const pl_workflow_node_id pl_workflow_node_id::m_node_6_2("6.2");
const pl_workflow_node_id pl_workflow_node_id::m_node_6_3("6.3");
const pl_workflow_node_id pl_workflow_node_id::m_node_6_4("6.4");
const pl_workflow_node_id pl_workflow_node_id::m_node_6_5("6.5");
// Integer form 999999, the largest the two fields can hold, so no id orders after it.
const pl_workflow_node_id pl_workflow_node_id::m_node_max("999.999");

pl_workflow_node_id::pl_workflow_node_id() { m_major[0] = '1'; }

// A null pointer gives the empty id, not the "1" of the default constructor.
pl_workflow_node_id::pl_workflow_node_id(const char* text) {
  if (text != nullptr) set_text(text);
}

pl_workflow_node_id::pl_workflow_node_id(const std::string& text) { set_text(text); }

pl_workflow_node_id::pl_workflow_node_id(std::string_view text) { set_text(text); }

// Numbers out of range return early and leave the zeroed fields, the empty id. A minor of 0 is
// stored as no minor at all, so (2, 0) equals "2".
pl_workflow_node_id::pl_workflow_node_id(int32_t major, int32_t minor) {
  if (major < 1 || major > 999 || minor < 0 || minor > 999) return;
  copy_field(m_major, std::to_string(major));
  if (minor != 0) copy_field(m_minor, std::to_string(minor));
}

// Splits by thousands: 2001 gives "2.1" and 2000 gives "2". Below 1000 the major would be 0, which
// no id may have.
pl_workflow_node_id::pl_workflow_node_id(int32_t integer_form) {
  if (integer_form < 1000 || integer_form > 999999) return;
  *this = pl_workflow_node_id(integer_form / 1000, integer_form % 1000);
}

// Checks the form and the total length only; "1234.5" passes here although its major does not fit
// the field, which accepts() tests.
bool pl_workflow_node_id::checkStr(std::string_view text) {
  if (text.empty() || text.size() > kMaxTextLength) return false;
  std::size_t i = text[0] == '+' ? 1 : 0;
  // Major: one or more digits, not all of them zero.
  bool major_nonzero = false;
  // Remembered so that a text without a major digit, such as "+" or ".1", is refused. Leading
  // zeros are allowed ("01"), but "0" and "000" are not.
  const std::size_t major_start = i;
  for (; i < text.size() && is_digit(text[i]); ++i) major_nonzero |= text[i] != '0';
  if (i == major_start || !major_nonzero) return false;
  if (i == text.size()) return true;
  // Minor: a dot, then digits without a leading zero.
  if (text[i] != '.') return false;
  ++i;
  // Refuses "1.", "1.0" and "1.01", so each minor number has one spelling; "1.10" is minor ten,
  // not one.
  if (i == text.size() || !is_digit(text[i]) || text[i] == '0') return false;
  for (; i < text.size(); ++i)
    if (!is_digit(text[i])) return false;
  return true;
}

// Measures each part by its characters, so a '+' or leading zeros use up room in the major: "+12"
// fits, "+123" does not. Without this, copy_field() would cut the text to a different id.
bool pl_workflow_node_id::accepts(std::string_view text) {
  if (!checkStr(text)) return false;
  const std::size_t dot = text.find('.');
  const std::size_t major_length = dot == std::string_view::npos ? text.size() : dot;
  const std::size_t minor_length = dot == std::string_view::npos ? 0 : text.size() - dot - 1;
  return major_length <= kFieldLength && minor_length <= kFieldLength;
}

// Both fields are emptied before the check, so refused text leaves the empty id rather than the
// previous value.
void pl_workflow_node_id::set_text(std::string_view text) {
  copy_field(m_major, "");
  copy_field(m_minor, "");
  if (!accepts(text)) return;
  const std::size_t dot = text.find('.');
  // Without a dot, substr(0, npos) takes the whole text as the major.
  copy_field(m_major, text.substr(0, dot));
  if (dot != std::string_view::npos) copy_field(m_minor, text.substr(dot + 1));
}

int32_t pl_workflow_node_id::getMajorNumber() const { return decimal_value(m_major); }

int32_t pl_workflow_node_id::getMinorNumber() const { return decimal_value(m_minor); }

// Both checks come before the first write, so an id that throws keeps its value. The new major is
// written afresh from the number, so "02.3" becomes "3".
void pl_workflow_node_id::toNextNode() {
  if (m_major[0] == '\0') throw std::invalid_argument("The empty node id has no next node.");
  const int32_t next = getMajorNumber() + 1;
  if (next > 999) throw std::out_of_range("The node id has no next node: the major number would exceed 999.");
  copy_field(m_major, std::to_string(next));
  copy_field(m_minor, "");
}

std::string pl_workflow_node_id::to_stdString() const {
  if (m_major[0] == '\0') return {};
  if (m_minor[0] == '\0') return m_major;
  // "02.1" therefore gives an empty string, although "02" alone is returned as written.
  if (m_major[0] == '0') return {};
  return std::string(m_major) + "." + m_minor;
}

// Compares the spelling, not the number: "01" and "1" are unequal, yet both have integer form
// 1000, so neither orders before the other.
bool pl_workflow_node_id::operator==(const pl_workflow_node_id& other) const {
  return std::strcmp(m_major, other.m_major) == 0 && std::strcmp(m_minor, other.m_minor) == 0;
}

// The accepts() test matters here and in the four operators below: refused text would become the
// empty id, which would equal another empty id and order before every real one.
bool pl_workflow_node_id::operator==(const std::string& text) const {
  return accepts(text) && *this == pl_workflow_node_id(text);
}
bool pl_workflow_node_id::operator<(const std::string& text) const {
  return accepts(text) && *this < pl_workflow_node_id(text);
}
bool pl_workflow_node_id::operator<=(const std::string& text) const {
  return accepts(text) && *this <= pl_workflow_node_id(text);
}
bool pl_workflow_node_id::operator>(const std::string& text) const {
  return accepts(text) && *this > pl_workflow_node_id(text);
}
bool pl_workflow_node_id::operator>=(const std::string& text) const {
  return accepts(text) && *this >= pl_workflow_node_id(text);
}

// Writes the fields as stored, so unlike to_stdString() it prints "02.1" in full; the empty id
// prints nothing.
std::ostream& operator<<(std::ostream& out, const pl_workflow_node_id& id) {
  out << id.m_major;
  if (id.m_minor[0] != '\0') out << '.' << id.m_minor;
  return out;
}

pl_workflow_node_audit_record::pl_workflow_node_audit_record(const pl_workflow_node_id& id, std::string name,
                                                             std::string description, std::string executor,
                                                             const std::string& creation_time_text,
                                                             const std::string& audit_time_text,
                                                             std::string comment, char result)
    : node_id(id),
      node_name(std::move(name)),
      node_description(std::move(description)),
      node_executor(std::move(executor)),
      creation_time(creation_time_text),
      audit_time(audit_time_text),
      audit_comment(std::move(comment)),
      audit_result(result) {}
