/*
 * Checks how a version made of major letters and a minor number moves between text and integer
 * form, how it is stepped and how two of them compare. The two inputs fail differently: malformed
 * text turns into the highest version, while a bad integer throws. Most tests run a table of cases
 * through several entry points, so that constructors, assignment and static helpers must agree.
 * Majors are also tested as ordinals, on which the ordering rests.
 */
#include "server/core/px_part_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace {

using quorvex_test::exception_text;

const std::string kFirst = "first character: Integer value out of char range";
const std::string kSecond = "second character: Integer value out of char range";
const std::string kMinor = "small version value out of integer range";

// The integer is the major's character codes written side by side, times 1000, plus the minor.
// "B.25" gives 66 * 1000 + 25 = 66025, and "AB.10" gives 6566 * 1000 + 10 = 6566010.
TEST(PxPartVersion, TextAndIntegerForms) {
  struct {
    const char* text;
    int32_t value;
  } const cases[] = {
      {"A.1", 65001},   {"B.25", 66025},   {"H.3", 72003},     {"N.12", 78012},
      {"Y.999", 89999}, {"AA.1", 6565001}, {"AB.10", 6566010}, {"YY.999", 8989999},
  };
  for (const auto& c : cases) {
    const px_part_version from_text(c.text);
    EXPECT_EQ(from_text.to_int(), c.value) << c.text;
    EXPECT_EQ(from_text.to_stdString(), c.text);
    EXPECT_EQ(px_part_version(c.value).to_stdString(), c.text);
    EXPECT_EQ(px_part_version::strToInt(c.text), c.value);
    EXPECT_EQ(px_part_version::intToStr(c.value), c.text);
    std::ostringstream out;
    out << px_part_version(c.value);
    EXPECT_EQ(out.str(), c.text);
  }
  EXPECT_EQ(px_part_version().to_stdString(), "A.1");
}

// The rejected texts include the skipped letters I, O and Z, lower case, a missing or doubled dot,
// a fourth minor digit, a third letter, a sign and a trailing space. checkStr is the way to tell
// such a text from a real "YY.999", since both convert to 8989999.
TEST(PxPartVersion, MalformedTextBecomesTheHighestVersion) {
  const char* cases[] = {"I.1",   "O.1",    "Z.1",   "a.1", "AI.1", "A1",   ".1",   "A.",
                         "A.1.2", "A.1000", "AAA.1", "",    "A..1", "A.-1", "A.1 ", "A.a"};
  for (const char* text : cases) {
    EXPECT_EQ(px_part_version(text).to_stdString(), "YY.999") << text;
    EXPECT_EQ(px_part_version(std::string(text)).to_stdString(), "YY.999") << text;
    EXPECT_EQ(px_part_version::strToInt(text), 8989999) << text;
    EXPECT_FALSE(px_part_version::checkStr(text)) << text;
  }
  // The typed variable selects the const char* overloads, so null takes the same path as malformed
  // text.
  const char* null_text = nullptr;
  EXPECT_EQ(px_part_version(null_text).to_stdString(), "YY.999");
  EXPECT_EQ(px_part_version::strToInt(null_text), 8989999);
  px_part_version assigned;
  assigned = null_text;
  EXPECT_EQ(assigned.to_stdString(), "YY.999");
  assigned = "B.2";
  EXPECT_EQ(assigned.to_int(), 66002);
}

// The value is split into major and minor by 1000, then the major into character codes by 100.
// 7365001 has 73 (I) as its first code and 6590001 has 90 (Z) as its second. A single letter
// counts as the second character, so 73001 reports that one. 100000 has the major 100, whose
// leading 1 is reported first.
TEST(PxPartVersion, IntegerFormsThatAreNotVersionsAreRefused) {
  struct {
    int32_t value;
    const std::string& message;
  } const cases[] = {
      {73001, kSecond},  {79001, kSecond}, {7365001, kFirst},   {9065001, kFirst},    {6590001, kSecond},
      {64999, kSecond},  {99999, kSecond}, {-1, kSecond},       {INT32_MIN, kSecond}, {65000, kMinor},
      {6565000, kMinor}, {100000, kFirst}, {INT32_MAX, kFirst},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exception_text<std::out_of_range>([&] { px_part_version{c.value}; }), c.message) << c.value;
    EXPECT_EQ(exception_text<std::out_of_range>([&] { px_part_version::intToStr(c.value); }), c.message);
    // A refused assignment must leave the old version in place, so the value is checked before
    // anything is stored.
    px_part_version kept("B.7");
    EXPECT_THROW(kept = c.value, std::out_of_range);
    EXPECT_EQ(kept.to_stdString(), "B.7");
  }
}

// A zero minor is accepted as text although the integer 65000 is refused, so "A.0" does not
// survive a trip through its integer. Padding is kept in the text and counts for equality, but
// ordering and the integer form ignore it.
TEST(PxPartVersion, ZeroAndPaddedMinorsAsText) {
  const px_part_version zero("A.0");
  EXPECT_EQ(zero.to_int(), 65000);
  const px_part_version padded("A.01");
  const px_part_version plain("A.1");
  EXPECT_FALSE(padded == plain);
  EXPECT_TRUE(padded != plain);
  EXPECT_FALSE(padded < plain);
  EXPECT_FALSE(plain < padded);
  EXPECT_FALSE(padded > plain);
  EXPECT_FALSE(plain > padded);
  EXPECT_EQ(padded.to_int(), 65001);
  EXPECT_EQ(padded.to_stdString(), "A.01");
}

// check_out adds one to the minor and drops padding, so "A.09" becomes "A.10". revise moves to the
// next major and restarts the minor at 1, skipping unused letters (H to J, N to P) and carrying
// over (Y to AA, AY to BA).
TEST(PxPartVersion, CheckOutAndRevise) {
  struct {
    const char* before;
    const char* checked_out;
    const char* revised;
  } const cases[] = {
      {"A.1", "A.2", "B.1"}, {"A.998", "A.999", "B.1"}, {"A.09", "A.10", "B.1"},   {"H.3", "H.4", "J.1"},
      {"N.2", "N.3", "P.1"}, {"Y.4", "Y.5", "AA.1"},    {"AY.9", "AY.10", "BA.1"}, {"YX.5", "YX.6", "YY.1"},
      {"A.7", "A.8", "B.1"}, {"A.0", "A.1", "B.1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(px_part_version(c.before).check_out().to_stdString(), c.checked_out) << c.before;
    EXPECT_EQ(px_part_version(c.before).revise().to_stdString(), c.revised) << c.before;
  }

  // Both steps throw at their upper limit and leave the version as it was.
  px_part_version top_minor("A.999");
  EXPECT_EQ(exception_text<std::overflow_error>([&] { top_minor.check_out(); }),
            "Minor version overflow. Maximum is 999.");
  EXPECT_EQ(top_minor.to_stdString(), "A.999");
  px_part_version top_major("YY.3");
  EXPECT_EQ(exception_text<std::overflow_error>([&] { top_major.revise(); }),
            "Major version overflow. Maximum is YY.");
  EXPECT_EQ(top_major.to_stdString(), "YY.3");
}

TEST(PxPartVersion, OrderingFollowsMajorOrdinalThenMinor) {
  EXPECT_TRUE(px_part_version("Y.5") < px_part_version("AA.1"));
  EXPECT_TRUE(px_part_version("B.10") > px_part_version("B.9"));
  EXPECT_TRUE(px_part_version("H.999") < px_part_version("J.1"));
  EXPECT_TRUE(px_part_version("B.9") <= px_part_version("B.9"));
  EXPECT_TRUE(px_part_version("B.9") >= px_part_version("B.9"));
  // <= is < or ==, and texts that differ only by padding are neither.
  EXPECT_FALSE(px_part_version("B.09") <= px_part_version("B.9"));
  EXPECT_FALSE(px_part_version("B.09") >= px_part_version("B.9"));
  // The integer forms sort as the versions do, over every major.
  for (int ordinal = 1; ordinal < px_part_version::m_max_ordinal; ++ordinal) {
    const px_part_version low(px_part_version::numberToMajor(ordinal) + ".999");
    const px_part_version high(px_part_version::numberToMajor(ordinal + 1) + ".1");
    ASSERT_TRUE(low < high) << ordinal;
    ASSERT_LT(low.to_int(), high.to_int()) << ordinal;
  }
}

TEST(PxPartVersion, ComparisonWithText) {
  const px_part_version version("B.3");
  EXPECT_TRUE(version == "B.3");
  EXPECT_TRUE(version == std::string("B.3"));
  EXPECT_TRUE(version < "B.4");
  EXPECT_TRUE(version >= std::string("A.9"));
  // A text that is no version compares as unordered: every operator gives false except !=. It is
  // not first turned into "YY.999", which would make version < invalid true.
  for (const char* invalid : {"Z.1", "", "B.3.1"}) {
    EXPECT_FALSE(version == invalid);
    EXPECT_TRUE(version != invalid);
    EXPECT_FALSE(version < invalid);
    EXPECT_FALSE(version > invalid);
    EXPECT_FALSE(version <= invalid);
    EXPECT_FALSE(version >= invalid);
    EXPECT_FALSE(version == std::string(invalid));
    EXPECT_TRUE(version != std::string(invalid));
  }
  const char* null_text = nullptr;
  EXPECT_FALSE(version == null_text);
  EXPECT_TRUE(version != null_text);
  EXPECT_FALSE(version < null_text);
  // "YY.999" from bad text is not equal to the text itself.
  EXPECT_FALSE(px_part_version("Z.1") == "Z.1");
}

// With I, O and Z left out there are 23 letters, so the ordinals run to 23 + 23 * 23 = 552. A pair
// counts as 23 * first + second: "BA" is 23 * 2 + 1 = 47. Zero and the empty string stand for no
// such major.
TEST(PxPartVersion, MajorOrdinals) {
  struct {
    const char* major;
    int ordinal;
  } const cases[] = {{"A", 1},   {"H", 8},   {"J", 9},   {"N", 13},  {"P", 14},   {"Y", 23},
                     {"AA", 24}, {"AB", 25}, {"AY", 46}, {"BA", 47}, {"YX", 551}, {"YY", 552}};
  for (const auto& c : cases) {
    EXPECT_EQ(px_part_version::majorToNumber(c.major), c.ordinal) << c.major;
    EXPECT_EQ(px_part_version::numberToMajor(c.ordinal), c.major);
  }
  for (const char* bad : {"I", "O", "Z", "AI", "AAA", "", "a"})
    EXPECT_EQ(px_part_version::majorToNumber(bad), 0);
  EXPECT_EQ(px_part_version::numberToMajor(0), "");
  EXPECT_EQ(px_part_version::numberToMajor(553), "");
  for (int ordinal = 1; ordinal <= 552; ++ordinal)
    ASSERT_EQ(px_part_version::majorToNumber(px_part_version::numberToMajor(ordinal)), ordinal);
}

}  // namespace
