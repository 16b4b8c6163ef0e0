// Part-number allocation against the real schema: numbering per prefix,
// refused and exhausted prefixes, the collision retry, and many creators of
// one prefix at once.
#include "server/handlers/px_part_number_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "server/core/px_part_number.h"
#include "server/handlers/px_part_row.h"
#include "tests/console/schema/initialised_database.h"

namespace {

// Holds what a creator supplies and leaves part_number unset, since the allocation finds it; row()
// sets it by hand. unique_attribute has to be JSON text, and the failing-insert test breaks the
// record through that field.
mx_mat_all_info material(const std::string& prefix) {
  mx_mat_all_info m;
  m.prefix = prefix;
  m.version = 65001;
  m.part_template = px_mat_template{'P'};
  m.release_status = px_part_release_status::DESIGN;
  m.check_status = px_part_check_status::CHECKED_OUT;
  m.life_cycle = px_part_life_cycle{'D'};
  m.preferred_rank = px_part_preferred_rank::OPTIONAL;
  m.unique_attribute = "{}";
  return m;
}

// The caller's answers, told apart by the site an allocation hands up.
const px_allocation_sites k_sites{
    {{}, "collided", px_result_code::FAILED}, {{}, "no number: ", px_result_code::FAILED}, {{}, "refused"}};
constexpr px_site k_row_refused{{}, "row refused"};

using allocation = px_result<px_allocated_number>;

// A failure points at a member of k_sites, and the tests compare that address to tell the outcomes
// apart. k_sites has static storage, so the pointer still holds after the return.
allocation allocate(PGconn* conn, mx_mat_all_info m) {
  return allocatePartNumber<px_mat_kind>(conn, m, "admin", k_sites);
}

std::string detail_of(const allocation& a) { return a ? std::string("allocated") : a.failure().detail; }

std::string text_of(std::int64_t number) { return px_part_number(number).to_stdString(); }

class Allocation : public quorvex_test::initialised_database_test {
 protected:
  // Plants a part under a chosen number without going through the allocation; the number need not
  // start with the prefix. A failed ASSERT_TRUE leaves just this helper, and the calling test runs
  // on.
  void row(const std::string& prefix, const std::string& number) {
    mx_mat_all_info m = material(prefix);
    m.part_number = px_part_number(number).to_int64();
    ASSERT_TRUE(work_new::insertPartRow(conn(), m, "admin", {k_row_refused}));
  }
};

TEST_F(Allocation, NumbersFollowTheHighestOfThePrefixInBase33) {
  struct numbering_case {
    const char* prefix;
    std::vector<const char*> existing;
    const char* expected;
  };
  // The order counts, because the cases share one table and each allocation leaves its row: the
  // second MAT case follows the first one's MAT0001. Y is the highest digit, so MBT000Y carries to
  // MBT0010, and ABYYYY carries into the prefix letters and gives AC0000. The prefix column must
  // still say AB then.
  const numbering_case cases[] = {
      {"MAT", {}, "MAT0001"}, {"MAT", {}, "MAT0002"}, {"MBT", {"MBT000Y"}, "MBT0010"},
      {"", {}, "0001"},       {"", {"0007"}, "0008"}, {"AB", {"ABYYYY"}, "AC0000"},
  };
  for (const auto& c : cases) {
    for (const char* n : c.existing) row(c.prefix, n);
    const allocation a = allocate(conn(), material(c.prefix));
    ASSERT_TRUE(a) << c.expected << ": " << detail_of(a);
    EXPECT_EQ(a->part_number, px_part_number(c.expected).to_int64())
        << c.expected << " got " << text_of(a->part_number);
    EXPECT_EQ(scalar("SELECT prefix FROM tbl_material WHERE part_number = " + std::to_string(a->part_number)),
              c.prefix);
  }
}

TEST_F(Allocation, APrefixWithoutAValidNumberIsRefused) {
  // Lower case and the letters I, O and Z are not digits here. ABCDEFGHJ has valid letters but is
  // nine long, and four more digits would make thirteen, one over the twelve a number can hold.
  for (const char* prefix : {"mat", "ABCDEFGHJ", "MIT", "MOT", "MZT"}) {
    const allocation a = allocate(conn(), material(prefix));
    ASSERT_FALSE(a) << prefix;
    EXPECT_EQ(a.failure().site, &k_sites.no_number) << prefix;
    EXPECT_FALSE(a.failure().detail.empty()) << prefix;
    // The number type's message follows the site's own reply text.
    EXPECT_EQ(a.failure().replyText(), "no number: " + a.failure().detail) << prefix;
  }
  // Twelve Y are the highest number, so this prefix has no next one. The final count of 1 shows
  // that no refused call left a row.
  row("YYYYYYYY", "YYYYYYYYYYYY");
  const allocation exhausted = allocate(conn(), material("YYYYYYYY"));
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.failure().site, &k_sites.no_number);
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_material"), "1");
}

TEST_F(Allocation, AnInsertFailingOtherThanByATakenNumberEndsAtOnce) {
  mx_mat_all_info m = material("BAD");
  m.unique_attribute = "not json";
  const allocation a = allocate(conn(), m);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.failure().site, &k_sites.insert_failed);
  EXPECT_NE(a.failure().detail.find("json"), std::string::npos) << a.failure().detail;
}

// The next number of CQ is taken by a part of another prefix: every attempt
// collides, after pauses of 1 s and 2 s.
TEST_F(Allocation, ANumberTakenByAnotherPrefixCollidesThreeTimes) {
  // CQ0001 is the highest number under CQ, and the row under ZZ does not count for it, so each
  // attempt arrives at CQ0002 again.
  row("CQ", "CQ0001");
  row("ZZ", "CQ0002");
  const auto start = std::chrono::steady_clock::now();
  const allocation a = allocate(conn(), material("CQ"));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(a);
  EXPECT_EQ(a.failure().site, &k_sites.collided);
  EXPECT_NE(a.failure().detail.find("duplicate key"), std::string::npos) << a.failure().detail;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));  // three attempts, after pauses of 1 s and 2 s
  // The savepoints kept the transaction usable: the earlier rows are intact.
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_material"), "2");
}

// Creators of one prefix queue on the prefix's lock: none collides, and the
// numbers are consecutive.
TEST_F(Allocation, SixteenConcurrentCreatorsOfOnePrefixAllSucceed) {
  constexpr int creators = 16;
  std::vector<PGconn*> conns;
  for (int i = 0; i < creators; ++i) {
    conns.push_back(connect_other());
    ASSERT_EQ(PQstatus(conns.back()), CONNECTION_OK);
  }
  std::vector<std::future<allocation>> results;
  for (PGconn* c : conns) {
    // The open transaction keeps the prefix's lock until COMMIT, when the new row also becomes
    // visible to the next creator in the queue. Each task has its own connection, as libpq does
    // not let threads use one at the same time.
    results.push_back(std::async(std::launch::async, [c] {
      PQclear(PQexec(c, "BEGIN"));
      allocation a = allocate(c, material("RUSH"));
      PQclear(PQexec(c, "COMMIT"));
      return a;
    }));
  }
  std::vector<std::int64_t> numbers;
  for (auto& r : results) {
    const allocation a = r.get();
    if (!a) {
      ADD_FAILURE() << detail_of(a);
      continue;
    }
    EXPECT_EQ(a->attempts, 1);
    numbers.push_back(a->part_number);
  }
  // The futures are read in launch order, which need not be the order the lock was granted in.
  // Once sorted, the numbers must run from RUSH0001 to RUSH000G, G being digit 16.
  std::sort(numbers.begin(), numbers.end());
  ASSERT_EQ(numbers.size(), static_cast<std::size_t>(creators));
  for (int i = 0; i < creators; ++i)
    EXPECT_EQ(numbers[static_cast<std::size_t>(i)], px_part_number("RUSH0001").to_int64() + i);
  // The tasks committed their rows, so these stay until deleted, and other tests here count the
  // whole table.
  PQclear(PQexec(conns[0], "DELETE FROM tbl_material WHERE prefix = 'RUSH'"));
  for (PGconn* c : conns) PQfinish(c);
}

}  // namespace
