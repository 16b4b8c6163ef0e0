/*
 * Checks a part number held as up to 12 base-33 characters and convertible to and from a 64-bit
 * integer. Text keeps the leading zeros it was given, while arithmetic yields canonical text
 * without them. Input that breaks a rule throws std::invalid_argument, and an existing object then
 * keeps its old content. The expected messages are shared constants, so the tests also pin which
 * rule is reported.
 */
#include "server/core/px_part_number.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/support/exception_text.h"

namespace {

using quorvex_test::exception_text;

const std::string kLength = "The string length must be between 1 and 12 characters.";
const std::string kCharacter = "String contains invalid Base33 characters (or I/O/Z/lowercase).";
const std::string kNegative = "The numerical representation cannot be negative.";
const std::string kPrefix = "The length of the prefix character cannot exceed 8 bytes.";
// The first value that needs 13 characters; the largest valid one is 33^12 - 1, twelve Ys.
constexpr int64_t kLimit = 1667889514952984961LL;  // 33^12

TEST(PxPartNumber, TextValueAndIncrementTable) {
  // Y is the top digit, 32, so adding one to ABCYYYY carries through four places into C and gives
  // ABD0000. 10 is 1 * 33 + 0 = 33.
  struct {
    const char* text;
    int64_t value;
    const char* after_increment;
  } const cases[] = {
      {"0", 0, "1"},
      {"Y", 32, "10"},
      {"10", 33, "11"},
      {"0001", 1, "2"},
      {"ABC0001", 13359400066LL, "ABC0002"},
      {"ABC000Y", 13359400097LL, "ABC0010"},
      {"ABCYYYY", 13360585985LL, "ABD0000"},
      {"WFLW0001", 1298743594336LL, "WFLW0002"},
      {"YYYYYYYYYYYX", kLimit - 2, "YYYYYYYYYYYY"},
  };
  for (const auto& c : cases) {
    px_part_number number{std::string_view(c.text)};
    EXPECT_EQ(number.to_stdString(), c.text);
    EXPECT_EQ(number.to_int64(), c.value) << c.text;
    EXPECT_EQ(px_part_number::strToInt64(c.text), c.value) << c.text;
    // The postfix form returns the old text, padding included, while number moves on.
    const px_part_number before = number++;
    EXPECT_EQ(before.to_stdString(), c.text);
    EXPECT_EQ(number.to_stdString(), c.after_increment);
    EXPECT_EQ((++px_part_number(c.value)).to_stdString(), c.after_increment);
  }
}

TEST(PxPartNumber, ValueToCanonicalText) {
  struct {
    int64_t value;
    const char* text;
  } const cases[] = {
      {0, "0"}, {32, "Y"}, {33, "10"}, {1298743594336LL, "WFLW0001"}, {kLimit - 1, "YYYYYYYYYYYY"}};
  for (const auto& c : cases) {
    EXPECT_EQ(px_part_number::int64ToStr(c.value), c.text);
    EXPECT_EQ(px_part_number(c.value).to_stdString(), c.text);
    std::ostringstream out;
    out << px_part_number(c.value);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(PxPartNumber, BadTextIsRefusedWithTheLengthOrCharacterMessage) {
  // The length travels with the text, so the embedded null is tested like another character. 0x80
  // and 0xFF are negative where char is signed, so a table lookup must go through unsigned char or
  // it would read before the table.
  struct {
    std::string text;
    const std::string& message;
  } const cases[] = {
      {"", kLength},
      {"0123456789ABC", kLength},
      {"abc", kCharacter},
      {"ABCI", kCharacter},
      {"ABCO", kCharacter},
      {"ABCZ", kCharacter},
      {"AB C", kCharacter},
      {"AB-", kCharacter},
      {std::string("A\0B", 3), kCharacter},
      {"AB\x80", kCharacter},
      {"\xFF", kCharacter},
      {"abcdefghjklmn", kLength},  // length is tested before the characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_part_number{std::string_view(c.text)}; }),
              c.message)
        << c.text;
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_part_number::strToInt64(c.text); }), c.message)
        << c.text;
    px_part_number kept{std::string_view("ABC0001")};
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { kept = std::string_view(c.text); }), c.message);
    EXPECT_EQ(kept.to_stdString(), "ABC0001");
  }
}

TEST(PxPartNumber, ValuesOutsideTheRangeAreRefusedAndChangeNothing) {
  for (int64_t value : {int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_part_number{value}; }), kNegative);
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_part_number::int64ToStr(value); }), kNegative);
  }
  // 33^12 and beyond would need a 13th character.
  for (int64_t value : {kLimit, kLimit + 1, INT64_MAX}) {
    EXPECT_THROW(px_part_number{value}, std::invalid_argument);
    EXPECT_THROW(px_part_number::int64ToStr(value), std::invalid_argument);
    px_part_number kept{int64_t{5}};
    EXPECT_THROW(kept = value, std::invalid_argument);
    EXPECT_EQ(kept.to_stdString(), "5");
  }

  px_part_number zero;
  EXPECT_EQ(exception_text<std::invalid_argument>([&] { zero += -1; }), kNegative);
  EXPECT_EQ(zero.to_stdString(), "0");

  px_part_number top{std::string_view("YYYYYYYYYYYY")};
  EXPECT_THROW(++top, std::invalid_argument);
  EXPECT_THROW(top++, std::invalid_argument);
  EXPECT_THROW(top += 1, std::invalid_argument);
  EXPECT_THROW(top += INT32_MAX, std::invalid_argument);
  EXPECT_EQ(top.to_stdString(), "YYYYYYYYYYYY");
  EXPECT_EQ((top += -1).to_int64(), kLimit - 2);
}

TEST(PxPartNumber, AdditionCarriesAndDropsLeadingZeros) {
  px_part_number number{std::string_view("0010")};
  // 0010 is 33; adding 32 gives 65 = 1 * 33 + 32, which is 1Y. Subtracting 65 then lands exactly
  // on zero, which keeps one digit.
  EXPECT_EQ((number += 32).to_stdString(), "1Y");
  EXPECT_EQ((number += -65).to_stdString(), "0");
  EXPECT_EQ((number += INT32_MAX).to_int64(), INT32_MAX);
}

TEST(PxPartNumber, EqualityIsTextualOrderingIsByValue) {
  const px_part_number padded{std::string_view("0001")};
  const px_part_number plain{int64_t{1}};
  // Neither is less than the other, yet they are not equal: an ordered container using < would
  // treat them as one key, a comparison with == would not.
  EXPECT_FALSE(padded == plain);
  EXPECT_FALSE(padded < plain);
  EXPECT_FALSE(plain < padded);
  EXPECT_EQ(padded.to_int64(), plain.to_int64());
  // 32 against 33. Comparing as text would reverse this, since '1' sorts before 'Y'.
  EXPECT_TRUE(px_part_number(std::string_view("Y")) < px_part_number(std::string_view("10")));
  EXPECT_TRUE(px_part_number() == px_part_number(int64_t{0}));
}

TEST(PxPartNumber, CheckAndFirstNumber) {
  // check is stricter than the constructor: the 7-character text is refused though it would
  // construct, 8 and 12 characters pass, and 13 do not.
  struct {
    const char* text;
    bool ok;
  } const checks[] = {{"ABC1234", false},     {"ABCD0001", true},       {"abcd0001", false}, {"", false},
                      {"ABCDEFGH0001", true}, {"ABCDEFGH00011", false}, {"ABCDI001", false}};
  for (const auto& c : checks) EXPECT_EQ(px_part_number::check(c.text), c.ok) << c.text;

  // 0001 is appended to the prefix, so eight characters fill the limit of 12 exactly and a ninth
  // is refused.
  EXPECT_EQ(px_part_number::generateFirstNumber("ABCDEFGH").to_stdString(), "ABCDEFGH0001");
  EXPECT_EQ(px_part_number::generateFirstNumber("").to_stdString(), "0001");
  EXPECT_EQ(px_part_number::generateFirstNumber("WFLW").to_int64(), 1298743594336LL);
  EXPECT_EQ(exception_text<std::invalid_argument>([] { px_part_number::generateFirstNumber("ABCDEFGHJ"); }),
            kPrefix);
  EXPECT_EQ(exception_text<std::invalid_argument>([] { px_part_number::generateFirstNumber("abc"); }),
            kCharacter);
}

TEST(PxPartNumber, CharacterTable) {
  int alphabet = 0;
  for (int byte = 0; byte < 256; ++byte) {
    const int32_t entry = px_part_number::m_charToValueTable[static_cast<std::size_t>(byte)];
    // -1 marks a byte outside the alphabet and must be skipped before the entry is used as an
    // index below.
    if (entry == -1) continue;
    ++alphabet;
    EXPECT_EQ(px_part_number::m_serial[static_cast<std::size_t>(entry)], static_cast<char>(byte));
  }
  // Ten digits and 26 letters less I, O and Z make 33. Those gaps shift the later letters: A to H
  // are 10 to 17, so J is 18, and P follows N at 23.
  EXPECT_EQ(alphabet, 33);
  EXPECT_EQ(px_part_number::m_charToValueTable['J'], 18);
  EXPECT_EQ(px_part_number::m_charToValueTable['P'], 23);
}

}  // namespace
