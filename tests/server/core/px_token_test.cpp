/*
 * Checks a fixed-size token of 32 random bytes, a session id, a tenant id and a role, together
 * with its MessagePack form. Helpers build tokens with known bytes and hand-written wire data, so
 * encoding and decoding are each checked against literal bytes as well as against each other. The
 * later tests cover short, long, malformed and oversized input. Decoding overwrites what the wire
 * supplies and leaves the rest of the target as it was.
 */
#include "server/core/px_token.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <typeinfo>

namespace {

// Building from integers allows zero bytes, at which a plain string literal would end, and values
// above 0x7F.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

px_token filled_token(uint64_t session, uint64_t tenant, int64_t role) {
  px_token token(session, tenant, role);
  // The bytes run from 0xA0 to 0xBF, all different and none zero, so a lost, moved or cleared byte
  // shows up.
  for (int i = 0; i < 32; ++i) token.random[i] = static_cast<unsigned char>(0xA0 + i);
  return token;
}

std::string random_part(const px_token& token) {
  return std::string(reinterpret_cast<const char*>(token.random), 32);
}

// Converts `wire` into a copy of `start`, as a record member decode does.
px_token decode_into(px_token start, const std::string& wire) {
  // The handle owns the memory behind the unpacked object, so it has to live until the conversion
  // is done.
  msgpack::object_handle handle = msgpack::unpack(wire.data(), wire.size());
  handle.get().convert(start);
  return start;
}

TEST(PxToken, DefaultIsAllZero) {
  const px_token token;
  EXPECT_EQ(random_part(token), std::string(32, '\0'));
  EXPECT_EQ(token.sessionId, 0u);
  EXPECT_EQ(token.tenantId, 0u);
  EXPECT_EQ(token.role, 0);
  EXPECT_TRUE(std::is_trivially_copyable_v<px_token>);
}

TEST(PxToken, GeneratedTokensDifferInTheirRandomPart) {
  // sodium_init returns 1 when the library is already set up, so just a negative result is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  px_token a;
  px_token b;
  // Both tokens get the same three numbers, which leaves the random part as their one difference.
  a.genNewToken(7, 2, 8);
  b.genNewToken(7, 2, 8);
  EXPECT_EQ(a.sessionId, 7u);
  EXPECT_EQ(a.tenantId, 2u);
  EXPECT_EQ(a.role, 8);
  EXPECT_NE(random_part(a), random_part(b));
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
  const px_token copy = a;
  EXPECT_TRUE(copy == a);
  EXPECT_FALSE(copy != a);
}

TEST(PxToken, EveryFieldTakesPartInEquality) {
  const px_token base = filled_token(5, 1, 8);
  px_token other_random = base;
  // Changing one bit of the last byte catches a comparison that stops early.
  other_random.random[31] ^= 1;
  const px_token cases[] = {filled_token(6, 1, 8), filled_token(5, 2, 8), filled_token(5, 1, 10),
                            other_random};
  for (const px_token& other : cases) {
    EXPECT_FALSE(base == other);
    EXPECT_TRUE(base != other);
  }
  EXPECT_TRUE(base == filled_token(5, 1, 8));
}

TEST(PxToken, WireFormIsTheSpecifiedBytes) {
  const px_token token = filled_token(5, 1, 8);
  // 0x94 opens an array of four, and C4 20 announces 32 raw bytes. The three numbers follow, each
  // in its shortest form.
  std::string expected = bytes({0x94, 0xC4, 0x20}) + random_part(token) + bytes({0x05, 0x01, 0x08});
  EXPECT_EQ(token.to_string(), expected);
  EXPECT_EQ(px_token::to_string(token), expected);

  struct {
    px_token token;
    std::string tail;
  } const numbers[] = {
      {px_token(300, 1, 8), bytes({0xCD, 0x01, 0x2C, 0x01, 0x08})},
      {px_token(1, 1ull << 32, 8), bytes({0x01, 0xCF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08})},
      {px_token(1, 1, -1), bytes({0x01, 0x01, 0xFF})},
      {px_token(1, 1, -200), bytes({0x01, 0x01, 0xD1, 0xFF, 0x38})},
  };
  for (const auto& c : numbers) {
    const std::string wire = c.token.to_string();
    // The tail starts at 35: one array byte, two bytes of binary header and 32 random bytes.
    // Session 300 then reads CD 01 2C, and role -200 needs the 16-bit form D1 FF 38 because one
    // signed byte ends at -128.
    EXPECT_EQ(wire.substr(35), c.tail) << c.token.sessionId << " " << c.token.tenantId << " " << c.token.role;
  }
}

TEST(PxToken, RoundTripsThroughItsWireForm) {
  const px_token cases[] = {px_token(), filled_token(5, 1, 8),
                            filled_token(UINT64_MAX, UINT64_MAX, INT64_MIN), filled_token(1, 0, INT64_MAX)};
  for (const px_token& token : cases) EXPECT_TRUE(px_token::to_object(token.to_string()) == token);
}

TEST(PxToken, ShortRandomPartKeepsTheRemainingBytes) {
  // The start value is non-zero throughout, so bytes left alone can be told from bytes set to
  // zero.
  px_token start = filled_token(0, 0, 0);
  // str of 5 bytes: those bytes, one zero byte, the rest unchanged.
  const px_token from_str = decode_into(start, bytes({0x91, 0xA5, 1, 2, 3, 4, 5}));
  EXPECT_EQ(random_part(from_str).substr(0, 6), bytes({1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(random_part(from_str).substr(6), random_part(start).substr(6));
  // bin of 5 bytes: no terminator.
  const px_token from_bin = decode_into(start, bytes({0x91, 0xC4, 0x05, 1, 2, 3, 4, 5}));
  EXPECT_EQ(random_part(from_bin).substr(0, 5), bytes({1, 2, 3, 4, 5}));
  EXPECT_EQ(random_part(from_bin).substr(5), random_part(start).substr(5));
  // Empty bin and empty str.
  EXPECT_EQ(random_part(decode_into(start, bytes({0x91, 0xC4, 0x00}))), random_part(start));
  // An empty string still writes its terminator, which clears the first byte; an empty binary
  // writes nothing.
  EXPECT_EQ(random_part(decode_into(start, bytes({0x91, 0xA0})))[0], '\0');

  // to_object starts from an all-zero token, so here the bytes after the text are zero.
  const px_token fresh = px_token::to_object(bytes({0x91, 0xA5, 'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(random_part(fresh), std::string("abcde") + std::string(27, '\0'));
}

// Missing trailing elements keep their zero defaults, and a fifth element is ignored. An empty
// array is therefore a valid default token.
TEST(PxToken, ShortAndLongArraysDecode) {
  const px_token two = px_token::to_object(bytes({0x92, 0xA1, 'x', 0x09}));
  EXPECT_EQ(two.random[0], 'x');
  EXPECT_EQ(two.sessionId, 9u);
  EXPECT_EQ(two.tenantId, 0u);
  EXPECT_EQ(two.role, 0);
  const px_token five = px_token::to_object(bytes({0x95, 0xA0, 0x01, 0x02, 0x03, 0xA3, 'e', 'x', 't'}));
  EXPECT_EQ(five.sessionId, 1u);
  EXPECT_EQ(five.tenantId, 2u);
  EXPECT_EQ(five.role, 3);
  const px_token empty = px_token::to_object(bytes({0x90}));
  EXPECT_TRUE(empty == px_token());
}

TEST(PxToken, MalformedWireFormsThrowMsgpackErrors) {
  // 0x21 announces 33 bytes, one more than the random part can hold.
  std::string too_long = bytes({0x91, 0xC4, 0x21}) + std::string(33, 'z');
  const std::string type_errors[] = {
      bytes({0x92, 0xA0, 0xFF}),                                         // negative session id
      bytes({0x93, 0xA0, 0x01, 0xFF}),                                   // negative tenant id
      bytes({0x94, 0xA0, 0x01, 0x01, 0xCF, 0x80, 0, 0, 0, 0, 0, 0, 0}),  // role beyond int64
      bytes({0x91, 0x05}),                                               // random part as a number
      bytes({0x05}),                                                     // root not an array
      bytes({0x81, 0x01, 0x02}),                                         // root a map
      too_long,
  };
  for (const std::string& wire : type_errors) {
    EXPECT_THROW(px_token::to_object(wire), msgpack::type_error);
    // msgpack::type_error derives from std::bad_cast, so a handler for the standard type catches
    // it too.
    EXPECT_THROW(px_token::to_object(wire), std::bad_cast);
  }
  // The header promises 32 bytes and two follow.
  EXPECT_THROW(px_token::to_object(bytes({0x94, 0xC4, 0x20, 1, 2})), msgpack::insufficient_bytes);
  EXPECT_THROW(px_token::to_object(std::string()), msgpack::insufficient_bytes);
  // 0xC1 is the one byte that MessagePack leaves unassigned.
  EXPECT_THROW(px_token::to_object(bytes({0xC1})), msgpack::parse_error);
}

TEST(PxToken, DeclaredSizesBeyondTheInputAreRefusedWithoutAllocating) {
  // The header declares 4294967295 elements. Getting a size error instead of one about missing
  // bytes shows that a limit on the count applies first.
  EXPECT_THROW(px_token::to_object(bytes({0xDD, 0xFF, 0xFF, 0xFF, 0xFF})), msgpack::array_size_overflow);
  EXPECT_THROW(px_token::to_object(bytes({0x91, 0xC6, 0xFF, 0xFF, 0xFF, 0xFF})), msgpack::insufficient_bytes);
  // Forty arrays are nested in each other and the innermost has no content. The depth limit must
  // stop the parser before it reaches the end of the input.
  std::string deep(40, static_cast<char>(0x91));
  EXPECT_THROW(px_token::to_object(deep), msgpack::depth_size_overflow);
}

}  // namespace
