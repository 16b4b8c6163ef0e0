// Decoding within the frame's memory budget: lists of tiny elements that
// would each become a large record are refused before they are allocated,
// realistic lists of any length a frame can carry still decode, and one
// decode's charges never reach the next.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/core/px_bufferPool.h"
#include "server/protocol/px_decode_budget.h"
#include "server/protocol/px_messages.h"
#include "tests/server/protocol/wire_bytes.h"

namespace {

constexpr std::int64_t kFirstPartNumber = 1298743594336;
constexpr std::size_t kHostileCount = 2'000'000;

// array32 header for count elements.
std::string array32(std::uint32_t count) {
  std::string header = wire::hex("DD");
  for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((count >> shift) & 0xFF));
  return header;
}

// The default encoding of Record with the empty list that starts tail_size
// bytes before the frame's end replaced by count copies of element.
template <class Record>
std::string with_list(std::size_t tail_size, std::uint32_t count, const std::string& element) {
  const std::string frame = wire::encode(Record{});
  const std::size_t at = frame.size() - tail_size;
  EXPECT_EQ(static_cast<unsigned char>(frame[at]), 0x90u) << "no empty list at that position";
  std::string body;
  body.reserve(count * element.size());
  for (std::uint32_t i = 0; i < count; ++i) body += element;
  return frame.substr(0, at) + array32(count) + body + frame.substr(at + 1);
}

template <class Record>
bool decode_fresh(const std::string& frame) {
  Record record;
  return wire::decode(frame, record);
}

mx_mat_bom_info filled_bom_line(std::int64_t index) {
  mx_mat_bom_info line;
  line.child.part_number = kFirstPartNumber + index;
  line.child.version = 65001;
  line.child.part_template = px_mat_template::PURCHASED;
  line.child.release_status = px_part_release_status::RELEASED;
  line.child.check_status = px_part_check_status::CHECKED_IN;
  line.child.modifier = "engineer01";
  line.child.modified_time = "2026-12-21 19:35:25 +00";
  line.child.unit = 3;
  line.child.name = "hex bolt M6";
  line.child.model = "M6x20";
  line.child.description = "zinc plated";
  line.quantity = px_dosage("2.5");
  line.explicit_substitutes = {kFirstPartNumber + index + 1};
  line.has_bom = index % 2 == 0;
  return line;
}

// A line a client fills as little as it can: the child's part number, the
// rest as the record starts.
mx_mat_bom_info bare_bom_line(std::int64_t index) {
  mx_mat_bom_info line;
  line.child.part_number = kFirstPartNumber + index;
  return line;
}

template <class MakeLine>
mx_CRQW_new_mat material_with_bom(std::size_t lines, MakeLine make_line) {
  mx_CRQW_new_mat request;
  request.prefix = "P";
  request.info.bom.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) request.info.bom.push_back(make_line(static_cast<std::int64_t>(i)));
  return request;
}

// Frames a client may send, each close to the 2 MiB header limit.
std::string full_bom_frame() { return wire::encode(material_with_bom(20'000, filled_bom_line)); }
std::string bare_bom_frame() { return wire::encode(material_with_bom(70'000, bare_bom_line)); }

TEST(DecodeBudget, ListsOfEmptyArraysThatWouldBecomeRecordsAreRefused) {
  const std::string empty = wire::hex("90");
  struct hostile_case {
    const char* name;
    std::string frame;
    bool (*decode)(const std::string&);
  };
  const hostile_case cases[] = {
      // new material: bom, docs, sups and files are the last four members
      {"material bom", with_list<mx_CRQW_new_mat>(4, kHostileCount, empty), decode_fresh<mx_CRQW_new_mat>},
      {"material docs", with_list<mx_CRQW_new_mat>(3, kHostileCount, empty), decode_fresh<mx_CRQW_new_mat>},
      {"material sups", with_list<mx_CRQW_new_mat>(2, kHostileCount, empty), decode_fresh<mx_CRQW_new_mat>},
      // brief query: [op, token, items, newest]
      {"brief query items", with_list<mx_CRQW_query_mat_brief_info>(2, kHostileCount, empty),
       decode_fresh<mx_CRQW_query_mat_brief_info>},
      // new workflow: files is the last member
      {"workflow files", with_list<mx_CRQW_new_workflow>(1, kHostileCount, empty),
       decode_fresh<mx_CRQW_new_workflow>},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.frame.size(), static_cast<std::size_t>(px_recvBuffer::HEADER_LIMIT));
    EXPECT_FALSE(c.decode(c.frame));
  }

  // The refused list is left as the caller prepared it.
  mx_CRQW_new_mat request;
  request.info.bom.push_back(bare_bom_line(7));
  const mx_CRQW_new_mat prepared = request;
  EXPECT_FALSE(wire::decode(cases[0].frame, request));
  EXPECT_EQ(request.info.bom, prepared.info.bom);
}

TEST(DecodeBudget, ShortListsOfEmptyArraysKeepThePresets) {
  // The same shape with a handful of elements is an ordinary request.
  mx_CRQW_new_mat request;
  ASSERT_TRUE(wire::decode(with_list<mx_CRQW_new_mat>(4, 2'000, wire::hex("90")), request));
  ASSERT_EQ(request.info.bom.size(), 2'000u);
  EXPECT_EQ(request.info.bom.back(), mx_mat_bom_info{});

  mx_CRQW_query_sup_brief_info query;
  ASSERT_TRUE(wire::decode(with_list<mx_CRQW_query_sup_brief_info>(2, 1'000, wire::hex("90")), query));
  EXPECT_EQ(query.items.size(), 1'000u);
}

TEST(DecodeBudget, LargeRealisticListsDecodeWhole) {
  const struct {
    const char* name;
    mx_CRQW_new_mat request;
  } cases[] = {
      {"filled lines", material_with_bom(20'000, filled_bom_line)},
      {"bare lines", material_with_bom(70'000, bare_bom_line)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = wire::encode(c.request);
    ASSERT_LE(frame.size(), static_cast<std::size_t>(px_recvBuffer::HEADER_LIMIT));
    ASSERT_GT(frame.size(), std::size_t{1} << 20) << "the case should come close to the header limit";
    mx_CRQW_new_mat decoded;
    ASSERT_TRUE(wire::decode(frame, decoded));
    EXPECT_EQ(decoded, c.request);
  }

  mx_CRQW_query_mat_newest_version newest;
  for (std::int64_t i = 0; i < 200'000; ++i) newest.part_numbers.push_back(kFirstPartNumber + i);
  mx_CRQW_query_mat_newest_version decoded;
  ASSERT_TRUE(wire::decode(wire::encode(newest), decoded));
  EXPECT_EQ(decoded, newest);
}

TEST(DecodeBudget, EachDecodeStartsWithAFullBudget) {
  const std::string hostile = with_list<mx_CRQW_new_mat>(4, kHostileCount, wire::hex("90"));
  const std::string bare = bare_bom_frame();
  const std::string full = full_bom_frame();
  // Each realistic frame takes a large share of its budget; what one decode
  // charged must not count against the next, refused or not.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(decode_fresh<mx_CRQW_new_mat>(hostile));
    EXPECT_EQ(msg::active_decode_budget(), nullptr);
    EXPECT_TRUE(decode_fresh<mx_CRQW_new_mat>(bare));
    EXPECT_TRUE(decode_fresh<mx_CRQW_new_mat>(full));
    EXPECT_EQ(msg::active_decode_budget(), nullptr);
  }
}

TEST(DecodeBudget, ScopesChargeNestAndRestore) {
  EXPECT_NO_THROW(msg::charge_decode(std::size_t{1} << 40)) << "no scope open: nothing to charge";
  {
    msg::decode_budget_scope outer(100);
    msg::charge_decode(60);
    {
      msg::decode_budget_scope inner(10);
      EXPECT_EQ(msg::active_decode_budget(), &inner);
      EXPECT_THROW(msg::charge_decode(11), msg::decode_budget_exceeded);
      EXPECT_EQ(inner.used(), 0u) << "a refused charge takes nothing";
      msg::charge_decode(10);
    }
    EXPECT_EQ(msg::active_decode_budget(), &outer);
    EXPECT_EQ(outer.used(), 60u);
    EXPECT_THROW(msg::charge_decode(41), msg::decode_budget_exceeded);
    msg::charge_decode(40);
    EXPECT_EQ(outer.used(), 100u);
  }
  EXPECT_EQ(msg::active_decode_budget(), nullptr);

  EXPECT_EQ(msg::decode_budget_for(0), msg::kDecodeBudgetFloor);
  EXPECT_EQ(msg::decode_budget_for(1000), msg::kDecodeBudgetFloor + 1000 * msg::kDecodeBytesPerFrameByte);
  EXPECT_EQ(msg::decode_budget_for(SIZE_MAX), SIZE_MAX) << "saturates instead of wrapping";
}

}  // namespace
