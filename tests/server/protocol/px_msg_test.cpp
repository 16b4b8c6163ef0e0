/*
 * Checks the wire layer at its edges: writing into a fixed buffer, reading the operation code from
 * a frame's first element, and decoding a frame into a record. A bad frame gives a zero code from
 * extractFeature and false from deserialized. The frames are MessagePack bytes, mostly in tables
 * whose label is printed when a row fails.
 */
#include "server/protocol/px_msg.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_query_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

using wire::hex;

// A write that would pass the capacity throws, and it leaves both the size and the bytes already
// stored as they were.
TEST(DirectBufferWriter, FillsExactlyToCapacityAndRefusesMore) {
  char buffer[4] = {};
  msg::px_directBufferWriter writer(buffer, 4);
  writer.write("ab", 2);
  writer.write("cd", 2);
  EXPECT_EQ(writer.GetSize(), 4);
  try {
    writer.write("e", 1);
    FAIL() << "expected Buffer full";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "7d276d09_f2ba_45b1_b67a_c1809a849f95:Buffer full");
  }
  EXPECT_EQ(writer.GetSize(), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

TEST(Serialized, TooSmallBufferFailsWithSizeZero) {
  mx_executeInfo info{px_operation_type::EXECUTE_INFO, px_operation_type::CRQW_PING, 1,
                      "The server is running"};
  char buffer[8];
  // Starts at 99 so that the zero below can only come from the failed call.
  int size = 99;
  EXPECT_FALSE(msg::serialized(info, buffer, sizeof buffer, size));
  EXPECT_EQ(size, 0);
  char big[64];
  EXPECT_TRUE(msg::serialized(info, big, sizeof big, size));
  // The array header takes 1 byte, the ping code 5, and the 21-character text 22 with its length
  // byte, which leaves 1 byte for each of the other two members.
  EXPECT_EQ(size, 30);
}

struct feature_case {
  const char* label;
  std::string frame;
  std::uint64_t op;
};

// The code's value counts, not its encoding: 1300 is accepted in signed and unsigned forms of
// several widths. Negative codes must give zero, because a plain cast of -1 to 64 bits would equal
// the largest code accepted here, 18446744073709551615.
TEST(ExtractFeature, ReadsANonNegativeFirstElementOrGivesZero) {
  const feature_case cases[] = {
      {"empty frame", "", 0},
      {"never-used byte", hex("C1"), 0},
      {"empty array", hex("90"), 0},
      {"map", hex("81 01 02"), 0},
      {"bare number", hex("CD 05 14"), 0},
      {"string", hex("A3 61 62 63"), 0},
      {"text first element", hex("91 A1 61"), 0},
      {"negative code", hex("91 FF"), 0},
      {"negative int64 code", hex("91 D3 FF FF FF FF FF FF FF FF"), 0},
      {"truncated array", hex("92 CD 05"), 0},
      {"nil first element", hex("91 C0"), 0},
      {"float first element", hex("91 CA 3F 80 00 00"), 0},
      {"fixint", hex("91 7F"), 127},
      {"uint16", hex("91 CD 05 14"), 1300},
      {"uint32 form", hex("91 CE 00 00 05 14"), 1300},
      {"uint64 form", hex("91 CF 00 00 00 00 00 00 05 14"), 1300},
      {"int16 form", hex("91 D1 05 14"), 1300},
      {"int64 form", hex("91 D3 00 00 00 00 00 00 05 14"), 1300},
      {"ping", hex("91 CE 00 98 96 80"), 10000000},
      {"largest code", hex("91 CF FF FF FF FF FF FF FF FF"), 18446744073709551615ull},
      {"extra bytes after the array", hex("91 CD 05 14 FF FF C1"), 1300},
      {"more elements", hex("93 CD 05 14 C0 C0"), 1300},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint64_t>(msg::extractFeature(c.frame.data(), c.frame.size())), c.op)
        << c.label;
  }
  EXPECT_EQ(msg::extractFeature(nullptr, 5), px_operation_type::UNKNOWN);
}

// Frames that declare more than they hold, or nest without end, are
// refused before anything is allocated for them.
TEST(FrameLimits, HugeDeclarationsAndDeepNestingAreUndecodable) {
  std::string deep(40, '\x91');
  deep += '\x01';
  std::string just_deep_enough(31, '\x91');
  just_deep_enough += hex("91 CD 05 14");  // depth 32
  // The last row stays within the depth limit but still gives zero, since its first element is an
  // array and not a number.
  const feature_case cases[] = {
      {"array32 of 2^32-1", hex("DD FF FF FF FF"), 0},
      {"array32 first element present", hex("DD FF FF FF FF 01"), 0},
      {"map32 of 2^32-1", hex("DF FF FF FF FF"), 0},
      {"array16 larger than the frame", hex("DC FF FF 01 02 03"), 0},
      {"str32 larger than the frame", hex("91 DB FF FF FF FF 61"), 0},
      {"bin32 larger than the frame", hex("91 C6 7F FF FF FF 61"), 0},
      {"40 levels of nesting", deep, 0},
      {"32 levels of nesting", just_deep_enough, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint64_t>(msg::extractFeature(c.frame.data(), c.frame.size())), c.op)
        << c.label;
    mx_CRQW_query_mat_newest_version request;
    EXPECT_FALSE(wire::decode(c.frame, request)) << c.label;
  }
  // Nested arrays that each claim the whole frame: together they declare
  // far more elements than there are bytes.
  std::string claims;
  // Twenty 3-byte headers plus 40 bytes make a 100-byte frame, and each header declares 100
  // elements (0x64). No single count exceeds the frame size, yet together they declare 2000.
  for (int i = 0; i < 20; ++i) claims += hex("DC 00 64");
  claims += std::string(40, '\x01');
  EXPECT_EQ(msg::extractFeature(claims.data(), claims.size()), px_operation_type::UNKNOWN);
}

TEST(FrameLimits, ThirtyTwoLevelsStillDecode) {
  // [1300, [[[...[]...]]]] : root plus 31 nested arrays.
  std::string frame = hex("92 CD 05 14");
  // The root, 30 single-element arrays and the empty one make 32 levels; the second frame adds one
  // more and is refused at 33.
  frame += std::string(30, '\x91');
  frame += '\x90';
  EXPECT_EQ(msg::extractFeature(frame.data(), frame.size()),
            px_operation_type::CRQW_QUERY_MAT_NEWEST_VERSION);
  std::string too_deep = hex("92 CD 05 14") + std::string(31, '\x91') + '\x90';
  EXPECT_EQ(msg::extractFeature(too_deep.data(), too_deep.size()), px_operation_type::UNKNOWN);
}

TEST(Deserialized, RootMustBeAnArrayAndMembersMustConvert) {
  // The truncated row declares four elements but holds two, 400 and 1.
  const struct {
    const char* label;
    std::string frame;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"map", hex("80"), false},
      {"number", hex("01"), false},
      {"truncated", hex("94 CD 01 90 01"), false},
      {"empty array keeps presets", hex("90"), true},
      {"extra bytes ignored", hex("92 CD 01 90 01 C1 C1"), true},
  };
  for (const auto& c : cases) {
    mx_CRQW_login login;
    EXPECT_EQ(wire::decode(c.frame, login), c.ok) << c.label;
  }
  mx_CRQW_login login;
  ASSERT_TRUE(wire::decode(hex("92 CD 01 90 01 C1 C1"), login));
  EXPECT_EQ(login.tenant_id, 1u);
  EXPECT_EQ(wire::decode(hex("92 CD 01 90 01"), login), true);
  // These bytes are the empty array accepted above, so the refusal comes from the negative length
  // alone.
  EXPECT_FALSE(msg::deserialized(hex("90").data(), -1, login));
}

}  // namespace
