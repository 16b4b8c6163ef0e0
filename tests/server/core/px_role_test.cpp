/*
 * Checks a set of roles held as bits in a 64-bit mask: asking for roles, editing the mask and
 * packing it with MessagePack. The tests compare against plain numbers, so they also fix the bit
 * values that stored or transmitted masks rely on.
 */
#include "server/core/px_role.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The table fixes administrator as 2, visitor as 4 and engineer as 8. Mask 0x102 shows that an
// unnamed bit does not disturb the others. Role 0 is held by the empty mask alone, so a bare (mask
// & role) == role test would not be enough.
TEST(PxRole, HasRoleAsksForEveryBitOfTheRole) {
  struct {
    int64_t mask;
    bool administrator, visitor, engineer, none;
  } const cases[] = {
      {0, false, false, false, true}, {10, true, false, true, false},     {4, false, true, false, false},
      {14, true, true, true, false},  {0x102, true, false, false, false}, {-1, true, true, true, false},
  };
  for (const auto& c : cases) {
    const px_role role(c.mask);
    EXPECT_EQ(role.has_role(px_user_role::ADMINISTRATOR), c.administrator) << c.mask;
    EXPECT_EQ(role.has_role(px_user_role::VISITOR), c.visitor) << c.mask;
    EXPECT_EQ(role.has_role(px_user_role::ENGINEER), c.engineer) << c.mask;
    EXPECT_EQ(role.has_role(static_cast<px_user_role>(0)), c.none) << c.mask;
  }
  // A value holding several bits asks for all of them.
  EXPECT_TRUE(px_role(10).has_role(static_cast<px_user_role>(10)));
  EXPECT_FALSE(px_role(8).has_role(static_cast<px_user_role>(10)));
}

// The mask goes 2 | 8 = 10, then 8 without the administrator, then 12 with the visitor. Both edits
// return the role, which lets the checks be chained.
TEST(PxRole, BuildsAndEditsTheMask) {
  px_role role{px_user_role::ADMINISTRATOR, px_user_role::ENGINEER};
  EXPECT_EQ(role.mask(), 10);
  EXPECT_TRUE(role.remove_role(px_user_role::ADMINISTRATOR).match_exactly(8));
  EXPECT_EQ(role.add_role(px_user_role::VISITOR).mask(), 12);
  // The list type is spelled out because empty braces would pick the default constructor.
  EXPECT_EQ(px_role(std::initializer_list<px_user_role>{}).mask(), 0);
  EXPECT_EQ(px_role(px_user_role::VISITOR).mask(), 4);
  role = int64_t{0x100};
  EXPECT_TRUE(role.match_exactly(0x100));
  role.clear();
  EXPECT_EQ(role, px_role());
}

// 0x91 opens an array of one element, and the mask follows in its shortest integer form: 300 is
// 0x012C and takes the 16-bit form CD 01 2C. The wire text for 0 needs an explicit length because
// it contains a zero byte.
TEST(PxRole, WireFormIsAOneElementArray) {
  struct {
    int64_t mask;
    std::string wire;
  } const cases[] = {
      {8, "\x91\x08"},  {10, "\x91\x0A"},          {0, std::string("\x91\x00", 2)},
      {-1, "\x91\xFF"}, {300, "\x91\xCD\x01\x2C"},
  };
  for (const auto& c : cases) {
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, px_role(c.mask));
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), c.wire) << c.mask;
    px_role decoded;
    msgpack::unpack(c.wire.data(), c.wire.size()).get().convert(decoded);
    EXPECT_EQ(decoded.mask(), c.mask);
  }
  px_role bad;
  // This is 2^63 as an unsigned integer, one more than int64_t can hold.
  const std::string beyond("\x91\xCF\x80\x00\x00\x00\x00\x00\x00\x00", 10);
  EXPECT_THROW(msgpack::unpack(beyond.data(), beyond.size()).get().convert(bad), msgpack::type_error);
}

}  // namespace
