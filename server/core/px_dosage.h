// px_dosage: a bill-of-materials quantity, a fixed-point decimal with six
// fraction digits held as a signed count of millionths (1.5 is 1500000).
// It is written to the database as its decimal text and read back from the
// column's text form; parsing never fails (malformed text gives whatever
// digits it holds, an integer part beyond the 64-bit range saturates).
//
// Wire form: a one-element MessagePack array holding the count.
//
// Thread safety: a plain value; distinct objects may be used from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/core/px_msgpack_array.h"

class px_dosage {
 public:
  px_dosage() = default;
  explicit px_dosage(std::string_view text) : m_raw(parse(text)) {}
  static px_dosage from_raw(int64_t millionths) {
    px_dosage dosage;
    dosage.m_raw = millionths;
    return dosage;
  }

  px_dosage& operator=(std::string_view text) {
    m_raw = parse(text);
    return *this;
  }

  // Shortest decimal text: "0", "2", "1.5", "-0.000001".
  std::string to_string() const;
  double to_double() const { return static_cast<double>(m_raw) / 1e6; }
  int64_t get_raw() const { return m_raw; }

  friend bool operator==(const px_dosage&, const px_dosage&) = default;

  PX_MSGPACK_DEFINE_ARRAY(m_raw);

 private:
  static int64_t parse(std::string_view text);

  int64_t m_raw = 0;
};
