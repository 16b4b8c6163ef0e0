/*
 * Checks a 32-byte digest and a 1024-bit map, both as values and in their msgpack form. Digests
 * are built from hex text, raw pointers, arrays or vectors, and results are compared mostly
 * through their hex text. Wire tests compare a packed value with exact bytes, then decode those
 * bytes into a second object. Decoding writes over an existing object, so several tests preset the
 * target to show which parts a short message leaves alone.
 */
#include "server/core/px_hash.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/exception_text.h"

namespace {

using quorvex_test::exception_text;

// Bytes that rise by one from start, wrapping after 255. With a different value at each position
// of a digest, shifted or reversed bytes cannot compare equal.
std::vector<unsigned char> counting_bytes(std::size_t n, unsigned char start = 0) {
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(start + i);
  return bytes;
}

const std::string kCountingHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string pack(const auto& value) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, value);
  return std::string(buffer.data(), buffer.size());
}

// Converts into the caller's object, so its earlier content shows through where the message is
// short. The handle owns the memory the decoded object points into and must live until convert
// returns.
template <typename T>
void unpack_into(const std::string& wire, T& value) {
  msgpack::object_handle handle = msgpack::unpack(wire.data(), wire.size());
  handle.get().convert(value);
}

TEST(PxBLAKE2bHash, ZeroDigest) {
  const px_BLAKE2bHash zero;
  EXPECT_EQ(zero.to_string(), std::string(64, '0'));
  EXPECT_FALSE(static_cast<bool>(zero));
  EXPECT_TRUE(static_cast<bool>(px_BLAKE2bHash(counting_bytes(32))));
}

TEST(PxBLAKE2bHash, HexText) {
  const px_BLAKE2bHash from_bytes(counting_bytes(32));
  EXPECT_EQ(from_bytes.to_string(), kCountingHex);
  std::string upper = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
  EXPECT_EQ(px_BLAKE2bHash(upper).to_string(), kCountingHex);
  EXPECT_TRUE(px_BLAKE2bHash(kCountingHex) == from_bytes);

  const std::string length = "Hex string length must be exactly 64 characters.";
  const std::string hex = "Invalid hex string provided for px_BLAKE2bHash.";
  // The 64-character rows reach the digit check with the bad character at the start, middle or
  // end. A leading space would be skipped by strtol-style parsing, and ':' directly follows '9' in
  // ASCII. The embedded null counts as a character, so that row fails on its digits and not on its
  // length.
  struct {
    std::string text;
    const std::string& message;
  } const cases[] = {
      {kCountingHex.substr(1), length},
      {kCountingHex + "0", length},
      {"", length},
      {std::string(63, '0') + "g", hex},
      {"g" + std::string(63, '0'), hex},
      {std::string(62, '0') + " 0", hex},
      {std::string(62, '0') + ":0", hex},
      {std::string(31, '0') + std::string(1, '\0') + std::string(32, '0'), hex},
  };
  for (const auto& c : cases)
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_BLAKE2bHash{std::string_view(c.text)}; }),
              c.message)
        << c.text;
}

TEST(PxBLAKE2bHash, ConstructionFromBytes) {
  std::array<unsigned char, 32> array{};
  array[0] = 0xAB;
  EXPECT_EQ(px_BLAKE2bHash(array).to_string().substr(0, 4), "ab00");
  const std::vector<unsigned char> bytes = counting_bytes(40, 1);
  // The pointer form has no length and takes 32 bytes: the first 32 of the 40 here, 1 to 32.
  EXPECT_TRUE(px_BLAKE2bHash(bytes.data()) == px_BLAKE2bHash(counting_bytes(32, 1)));

  const unsigned char* null_bytes = nullptr;
  EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_BLAKE2bHash{null_bytes}; }),
            "Raw bytes pointer cannot be null.");
  px_BLAKE2bHash kept(counting_bytes(32));
  // A null pointer is refused without touching the old digest; a vector of the wrong size, below,
  // clears it instead.
  EXPECT_THROW(kept.from_raw(nullptr), std::invalid_argument);
  EXPECT_EQ(kept.to_string(), kCountingHex);

  const std::string size = "697f42e4_a092_4cdf_b15e_e392fc6cb77e:Vector size must be exactly 32 bytes.";
  for (std::size_t n : {0, 31, 33}) {
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { px_BLAKE2bHash{counting_bytes(n)}; }), size) << n;
    px_BLAKE2bHash assigned(counting_bytes(32, 1));
    EXPECT_EQ(exception_text<std::invalid_argument>([&] { assigned = counting_bytes(n); }), size);
    EXPECT_FALSE(static_cast<bool>(assigned)) << "a failed assignment leaves the zero digest";
  }
  px_BLAKE2bHash assigned;
  assigned = counting_bytes(32);
  EXPECT_EQ(assigned.to_string(), kCountingHex);
}

TEST(PxBLAKE2bHash, MovingWipesTheSource) {
  px_BLAKE2bHash source(counting_bytes(32));
  px_BLAKE2bHash moved(std::move(source));
  EXPECT_EQ(moved.to_string(), kCountingHex);
  EXPECT_FALSE(static_cast<bool>(source));

  px_BLAKE2bHash again(counting_bytes(32, 5));
  px_BLAKE2bHash target;
  target = std::move(again);
  EXPECT_TRUE(target == px_BLAKE2bHash(counting_bytes(32, 5)));
  EXPECT_FALSE(static_cast<bool>(again));

  px_BLAKE2bHash self(counting_bytes(32));
  px_BLAKE2bHash& alias = self;
  // Copying and then wiping the source would zero the digest when both sides are one object, so a
  // self-move must change nothing.
  self = std::move(alias);
  EXPECT_EQ(self.to_string(), kCountingHex);

  const px_BLAKE2bHash copied_from(counting_bytes(32));
  const px_BLAKE2bHash copy(copied_from);
  EXPECT_TRUE(copy == copied_from);
  EXPECT_TRUE(static_cast<bool>(copied_from));
}

TEST(PxBLAKE2bHash, OrderIsByUnsignedBytesFirstByteFirst) {
  std::vector<unsigned char> low(32, 0);
  std::vector<unsigned char> high(32, 0);
  low[31] = 0xFF;
  high[0] = 0x80;
  // Byte 0 decides, 0x00 against 0x80, and the 0xFF at the end has no say. As signed chars 0x80
  // would be -128 and sort first.
  EXPECT_TRUE(px_BLAKE2bHash(low) < px_BLAKE2bHash(high));
  EXPECT_FALSE(px_BLAKE2bHash(high) < px_BLAKE2bHash(low));
  EXPECT_FALSE(px_BLAKE2bHash(low) < px_BLAKE2bHash(low));
  EXPECT_TRUE(px_BLAKE2bHash(low) != px_BLAKE2bHash(high));
}

TEST(PxBLAKE2bHash, WireForm) {
  const px_BLAKE2bHash digest(counting_bytes(32));
  const std::vector<unsigned char> raw = counting_bytes(32);
  const std::string expected = std::string("\x91\xC4\x20", 3) + std::string(raw.begin(), raw.end());
  EXPECT_EQ(pack(digest), expected);
  px_BLAKE2bHash decoded;
  unpack_into(expected, decoded);
  EXPECT_TRUE(decoded == digest);

  // A short bin fills the leading bytes and keeps the rest; a str adds one zero.
  px_BLAKE2bHash partial(counting_bytes(32, 0x40));
  unpack_into(std::string("\x91\xC4\x05\x01\x02\x03\x04\x05", 8), partial);
  // Five replaced bytes are ten hex digits, so the old text is compared from digit 10.
  EXPECT_EQ(partial.to_string(),
            "0102030405" + px_BLAKE2bHash(counting_bytes(32, 0x40)).to_string().substr(10));
  px_BLAKE2bHash from_str(counting_bytes(32, 0x40));
  unpack_into(std::string("\x91\xA2xy", 4), from_str);
  // x and y are 78 and 79, then comes the added zero; 43 is the old fourth byte, 0x40 + 3.
  EXPECT_EQ(from_str.to_string().substr(0, 8), "78790043");
  px_BLAKE2bHash untouched(counting_bytes(32));
  unpack_into(std::string("\x91\xC4\x00", 3), untouched);
  unpack_into(std::string("\x90", 1), untouched);
  EXPECT_EQ(untouched.to_string(), kCountingHex);
  unpack_into(std::string("\x91\xA0", 2), untouched);  // an empty str writes its one zero byte
  EXPECT_EQ(untouched.to_string(), "00" + kCountingHex.substr(2));
  untouched = px_BLAKE2bHash(counting_bytes(32));
  EXPECT_EQ(untouched.to_string(), kCountingHex);

  px_BLAKE2bHash refused;
  // 33 bytes would run past the digest. The next two messages have an integer inside the array and
  // no outer array.
  EXPECT_THROW(unpack_into(std::string("\x91\xC4\x21", 3) + std::string(33, 'a'), refused),
               msgpack::type_error);
  EXPECT_THROW(unpack_into(std::string("\x91\x01", 2), refused), msgpack::type_error);
  EXPECT_THROW(unpack_into(std::string("\xC4\x00", 2), refused), msgpack::type_error);
}

TEST(PxBitmap, SetClearAndCheck) {
  px_bitmap map;
  EXPECT_TRUE(map.none());
  EXPECT_EQ(map.count(), 0);
  map.setTrue(1023);
  // Bit n sits in word n / 64 at position n % 64: 1023 is bit 63 of word 15.
  EXPECT_EQ(map.data()[15], uint64_t{1} << 63);
  map.setTrue(0);
  map.setTrue(64);
  EXPECT_EQ(map.data()[0], 1u);
  EXPECT_EQ(map.data()[1], 1u);
  EXPECT_TRUE(map.check(64));
  EXPECT_FALSE(map.check(65));
  const px_bitmap before = map;
  // The nearest invalid indexes and the extremes of int are ignored without an exception.
  for (int outside : {-1, 1024, INT32_MIN, INT32_MAX}) {
    map.setTrue(outside);
    map.setFalse(outside);
    EXPECT_FALSE(map.check(outside));
  }
  EXPECT_EQ(map, before);
  map.setFalse(64);
  EXPECT_FALSE(map.check(64));
  EXPECT_EQ(map.count(), 2);
  map.clear();
  EXPECT_TRUE(map.none());
  EXPECT_EQ(px_bitmap::byte_size(), 128u);
}

TEST(PxBitmap, IncrementSetsTheLowestClearBit) {
  px_bitmap map;
  map.data()[0] = ~uint64_t{0};
  // Word 0 is full, so the first clear bit is in word 1. 5 is binary 101: its gap at bit 1 fills
  // first and gives 7, then bit 3 gives 15. Arithmetic addition would give 6.
  map.data()[1] = 5;
  const px_bitmap before = map++;
  EXPECT_EQ(before.data()[1], 5u);
  EXPECT_EQ(map.data()[1], 7u);
  EXPECT_TRUE(map.check(65));
  ++map;
  EXPECT_EQ(map.data()[1], 15u);

  px_bitmap filled;
  for (int i = 0; i < 1024; ++i) ++filled;
  EXPECT_TRUE(filled.all());
  EXPECT_EQ(filled.count(), 1024);
  // A full map has no clear bit left, so a further increment changes nothing and does not wrap to
  // empty.
  ++filled;
  EXPECT_TRUE(filled.all());
  filled.setFalse(700);
  EXPECT_FALSE(filled.all());
  ++filled;
  EXPECT_TRUE(filled.check(700));
}

TEST(PxBitmap, WireForm) {
  px_bitmap map;
  map.data()[0] = 1;
  map.data()[1] = 200;
  map.data()[15] = ~uint64_t{0};
  // 0xDC 0x0010 announces 16 words, each in its shortest encoding: 1 takes one byte, 200 takes
  // 0xCC and a byte, words 2 to 14 are 13 zero bytes, and the full last word needs 0xCF with eight
  // bytes.
  std::string expected("\x91\xDC\x00\x10\x01\xCC\xC8", 7);
  expected += std::string(13, '\0');
  expected += std::string("\xCF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9);
  EXPECT_EQ(pack(map), expected);
  px_bitmap decoded;
  unpack_into(expected, decoded);
  EXPECT_EQ(decoded, map);

  // msgpack::object conversion gives the same form.
  msgpack::zone zone;
  const msgpack::object object(map, zone);
  px_bitmap from_object;
  object.convert(from_object);
  EXPECT_EQ(from_object, map);
}

TEST(PxBitmap, DecodingFillsLeadingWordsAndRefusesTheRest) {
  px_bitmap start;
  for (int i = 0; i < 16; ++i) start.data()[i] = 100 + static_cast<uint64_t>(i);

  px_bitmap partial = start;
  unpack_into(std::string("\x91\x92\x07\x08", 4), partial);
  EXPECT_EQ(partial.data()[0], 7u);
  EXPECT_EQ(partial.data()[1], 8u);
  EXPECT_EQ(partial.data()[2], 102u);

  // Empty arrays, inner or outer, change nothing.
  for (const std::string& wire : {std::string("\x91\x90", 2), std::string("\x90", 1)}) {
    px_bitmap kept = start;
    unpack_into(wire, kept);
    EXPECT_EQ(kept, start);
  }

  std::string seventeen("\x91\xDC\x00\x11", 4);
  seventeen += std::string(17, '\x01');
  // Seventeen elements are one more than the map holds, and the other rows have a wrong type at
  // some level; none is truncated or converted.
  const std::string refused[] = {
      seventeen,
      std::string("\x91\x91\xFF", 3),                                   // negative word
      std::string("\x91\x91\xA1x", 4),                                  // text word
      std::string("\x91\x05", 2),                                       // inner not an array
      std::string("\x05", 1),                                           // outer not an array
      std::string("\x91\x91\xCB\x3F\xF0\x00\x00\x00\x00\x00\x00", 11),  // float word
  };
  for (const std::string& wire : refused) {
    px_bitmap target;
    EXPECT_THROW(unpack_into(wire, target), msgpack::type_error);
  }
}

}  // namespace
