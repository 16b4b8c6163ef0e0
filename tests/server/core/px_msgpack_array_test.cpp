/*
 * Checks how msgpack's array form carries the value types inside a record, with fields matched by
 * position. Records are packed and decoded into a copy, or decoded from handwritten bytes over a
 * preset record. A field keeps its preset when the message ends early, elements past the last
 * field are skipped, and a non-array is refused.
 */
#include "server/core/px_msgpack_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/px_dosage.h"
#include "server/core/px_hash.h"
#include "server/core/px_role.h"
#include "server/core/px_token.h"

namespace {

// A record shaped like the message records that carry the value types.
struct sample_record {
  uint64_t op = 1300;
  px_token token;
  std::string name = "preset";
  px_BLAKE2bHash digest;
  px_bitmap chunks;
  px_dosage quantity;
  px_role role;
  std::vector<px_dosage> list;
  // The order here is the wire order, so swapping two names would change the message format.
  MSGPACK_DEFINE_ARRAY(op, token, name, digest, chunks, quantity, role, list);
};

std::string pack(const sample_record& record) {
  msgpack::sbuffer buffer;
  msgpack::pack(buffer, record);
  return std::string(buffer.data(), buffer.size());
}

// start is taken by value, so decoding changes a copy and the caller's presets stay as they were.
sample_record unpack(const std::string& wire, sample_record start = {}) {
  msgpack::object_handle handle = msgpack::unpack(wire.data(), wire.size());
  handle.get().convert(start);
  return start;
}

TEST(PxMsgpackArray, ValueTypesRoundTripInsideRecords) {
  sample_record record;
  record.token = px_token(5, 1, 8);
  record.token.random[3] = 0x7F;
  std::vector<unsigned char> bytes(32, 0x11);
  record.digest = bytes;
  record.chunks.setTrue(1000);
  record.quantity = px_dosage("2.5");
  record.role = px_role(10);
  record.list = {px_dosage("1"), px_dosage("-0.5")};

  const sample_record copy = unpack(pack(record));
  EXPECT_TRUE(copy.token == record.token);
  EXPECT_EQ(copy.name, "preset");
  EXPECT_TRUE(copy.digest == record.digest);
  EXPECT_EQ(copy.chunks, record.chunks);
  EXPECT_EQ(copy.quantity, record.quantity);
  EXPECT_EQ(copy.role, record.role);
  EXPECT_EQ(copy.list, record.list);

  // The same through msgpack::object built with a zone.
  msgpack::zone zone;
  // The object keeps its nested arrays in the zone, so the zone must outlive it.
  const msgpack::object object(record, zone);
  sample_record from_object;
  object.convert(from_object);
  EXPECT_TRUE(from_object.token == record.token);
  EXPECT_EQ(from_object.chunks, record.chunks);
}

TEST(PxMsgpackArray, EmptyValuesFromAClientAreSafe) {
  // [op, [""], name, [""], [[]], [], []]: every byte field and array empty.
  const std::string wire("\x97\x01\x91\xA0\xA1x\x91\xA0\x91\x90\x90\x90", 12);
  // Non-zero presets tell a field left alone from one cleared. The message holds seven elements
  // for eight fields, so list is not touched at all.
  sample_record start;
  start.token.random[0] = 9;
  start.token.random[1] = 9;
  start.quantity = px_dosage::from_raw(3);
  const sample_record decoded = unpack(wire, start);
  EXPECT_EQ(decoded.op, 1u);
  EXPECT_EQ(decoded.token.random[0], 0);  // the one zero byte after an empty str
  EXPECT_EQ(decoded.token.random[1], 9);
  EXPECT_EQ(decoded.name, "x");
  EXPECT_TRUE(decoded.chunks.none());
  EXPECT_EQ(decoded.quantity.get_raw(), 3);
}

TEST(PxMsgpackArray, ShortArraysKeepPresetsAndExtraElementsAreIgnored) {
  const sample_record only_op = unpack(std::string("\x91\x05", 2));
  EXPECT_EQ(only_op.op, 5u);
  EXPECT_EQ(only_op.name, "preset");

  px_token token;
  // Six elements: an empty string, then 1 to 5. role takes the fourth, 3, and the surplus at the
  // end is dropped.
  const std::string long_token("\x96\xA0\x01\x02\x03\x04\x05", 7);
  msgpack::unpack(long_token.data(), long_token.size()).get().convert(token);
  EXPECT_EQ(token.role, 3);

  px_token wrong;
  const std::string not_array("\xA1x", 2);
  EXPECT_THROW(msgpack::unpack(not_array.data(), not_array.size()).get().convert(wrong), msgpack::type_error);
}

}  // namespace
