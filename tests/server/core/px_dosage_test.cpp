/*
 * Checks a fixed-point decimal that stores millionths in a signed 64-bit integer. Text is parsed
 * into that raw value, printed back from it, and packed for the wire as an integer. Parsing does
 * not reject bad text: it stops at the first character it cannot use and clamps values beyond the
 * range.
 */
#include "server/core/px_dosage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PxDosage, ParsesTextIntoMillionths) {
  struct {
    const char* text;
    int64_t raw;
  } const cases[] = {
      {"", 0},
      {"0", 0},
      {"2", 2000000},
      {"1.5", 1500000},
      {"1.1234567", 1123456},  // seventh digit dropped, no rounding
      {"1.9999999", 1999999},
      {"3.", 3000000},
      {".5", 500000},
      {"-0.5", -500000},
      {"-1.25", -1250000},
      {"-0.000001", -1},
      {"12.000100", 12000100},
      {"999999999.999999", 999999999999999LL},
      {"+5", 0},  // no digits before the first non-digit
      {" 5", 0},
      {"abc", 0},
      {"-", 0},
      {"7kg", 7000000},
      {"1.5x", 1000005},  // the fraction field is read up to its first non-digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(px_dosage(c.text).get_raw(), c.raw) << c.text;
    // Starting from 42 shows that text without a number assigns zero and does not leave the old
    // value.
    px_dosage assigned = px_dosage::from_raw(42);
    assigned = c.text;
    EXPECT_EQ(assigned.get_raw(), c.raw) << c.text;
  }
}

TEST(PxDosage, IntegerPartsBeyondTheRangeSaturateInsteadOfOverflowing) {
  // 9223372036854, the most whole units whose millionths still fit.
  const int64_t largest_integer_part = INT64_MAX / 1000000;
  EXPECT_EQ(px_dosage("99999999999999999999999").get_raw(), largest_integer_part * 1000000);
  // Only the integer part is clamped; the .5 still adds its 500000 millionths.
  EXPECT_EQ(px_dosage("-99999999999999999999999.5").get_raw(), -(largest_integer_part * 1000000 + 500000));
  // The largest integer part with a fraction beyond the range's end.
  EXPECT_EQ(px_dosage("9223372036854.775808").get_raw(), INT64_MAX);
  // Unclamped this would be 9223372036854999999, past INT64_MAX, which ends in 775807.
  EXPECT_EQ(px_dosage("9223372036854.999999").get_raw(), INT64_MAX);
  // Exactly INT64_MIN: the negative side reaches one millionth further than the positive one.
  EXPECT_EQ(px_dosage("-9223372036854.775808").get_raw(), INT64_MIN);
  EXPECT_EQ(px_dosage("-9223372036854.999999").get_raw(), INT64_MIN);
}

TEST(PxDosage, PrintsTheShortestDecimalText) {
  struct {
    int64_t raw;
    const char* text;
  } const cases[] = {
      {0, "0"},
      {2000000, "2"},
      {1500000, "1.5"},
      {1, "0.000001"},
      {10000000, "10"},
      {1230000, "1.23"},
      {-500000, "-0.5"},
      {-1, "-0.000001"},
      {1000010, "1.00001"},
      {INT64_MIN, "-9223372036854.775808"},
      {INT64_MAX, "9223372036854.775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(px_dosage::from_raw(c.raw).to_string(), c.text) << c.raw;
  for (const auto& c : cases) {
    if (c.raw == INT64_MIN) continue;
    EXPECT_EQ(px_dosage(c.text).get_raw(), c.raw) << c.text;
  }
  EXPECT_DOUBLE_EQ(px_dosage("1.5").to_double(), 1.5);
  EXPECT_DOUBLE_EQ(px_dosage("-0.25").to_double(), -0.25);
}

// 0x91 opens an array of one. 0xCE carries an unsigned 32-bit value, 0x0016E360 = 1500000; 0xD2 a
// signed one, 0xFFF85EE0 = -500000; zero fits in a single byte.
TEST(PxDosage, WireFormIsAOneElementArray) {
  struct {
    int64_t raw;
    std::string wire;
  } const cases[] = {
      {1500000, std::string("\x91\xCE\x00\x16\xE3\x60", 6)},
      {-500000, std::string("\x91\xD2\xFF\xF8\x5E\xE0", 6)},
      {0, std::string("\x91\x00", 2)},
  };
  for (const auto& c : cases) {
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, px_dosage::from_raw(c.raw));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.wire);
    px_dosage decoded;
    msgpack::unpack(c.wire.data(), c.wire.size()).get().convert(decoded);
    EXPECT_EQ(decoded.get_raw(), c.raw);
  }
}

}  // namespace
