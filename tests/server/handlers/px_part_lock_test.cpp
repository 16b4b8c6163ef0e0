// The part lock: one key per kind and part number held until the
// transaction ends, and multi-part locking in one order so that two changes
// naming the same parts in opposite orders queue instead of deadlocking.
#include "server/handlers/px_part_lock.h"

#include <gtest/gtest.h>

#include <array>
#include <future>
#include <string>

#include "server/core/pgBind.h"
#include "server/core/px_part_number.h"
#include "server/core/px_transaction.h"
#include "tests/support/database_suite.h"

namespace {

class PartLock : public quorvex_test::database_suite<PartLock> {
 protected:
  // Whether another session could take the lock of the part right now.
  bool free_elsewhere(PGconn* other, px_part_type kind, std::int64_t part_number) {
    pgBind probe(other);
    probe.bind(px_partLockKey(kind, part_number));
    EXPECT_EQ(probe.execute("SELECT pg_try_advisory_xact_lock($1)"), PQErrorCode::OK) << probe.getErrMsg();
    return probe.get<bool>(0, 0);
  }
};

TEST_F(PartLock, HeldPerKindAndNumberUntilTheTransactionEnds) {
  auto other = connect();
  {
    px_transaction transaction(conn_.get());
    ASSERT_TRUE(transaction.begin());
    ASSERT_TRUE(px_lockPart(conn_.get(), px_part_type::DOCUMENT, 42));
    EXPECT_FALSE(free_elsewhere(other.get(), px_part_type::DOCUMENT, 42));
    EXPECT_TRUE(free_elsewhere(other.get(), px_part_type::MATERIAL, 42));
    EXPECT_TRUE(free_elsewhere(other.get(), px_part_type::SUPPLIER, 42));
    EXPECT_TRUE(free_elsewhere(other.get(), px_part_type::DOCUMENT, 43));
    ASSERT_TRUE(transaction.commit());
  }
  EXPECT_TRUE(free_elsewhere(other.get(), px_part_type::DOCUMENT, 42));
}

TEST_F(PartLock, KeysAreDistinctAcrossTheWholeNumberRange) {
  constexpr std::int64_t top = px_part_number::m_max_value;
  const std::array<px_part_ref, 6> parts{{{px_part_type::MATERIAL, 0},
                                          {px_part_type::SUPPLIER, 0},
                                          {px_part_type::MATERIAL, 1},
                                          {px_part_type::SUPPLIER, top - 1},
                                          {px_part_type::MATERIAL, top},
                                          {px_part_type::SUPPLIER, top}}};
  for (std::size_t i = 1; i < parts.size(); ++i)
    EXPECT_LT(px_partLockKey(parts[i - 1].kind, parts[i - 1].part_number),
              px_partLockKey(parts[i].kind, parts[i].part_number))
        << i;
  EXPECT_GT(px_partLockKey(px_part_type::SUPPLIER, top), 0);
}

TEST_F(PartLock, OppositeOrdersQueueWithoutDeadlock) {
  // Each transaction names the same three parts in its own order (one twice)
  // and holds them a moment; unordered locking deadlocks within a few rounds.
  const std::array<px_part_ref, 4> forward{{{px_part_type::MATERIAL, 7},
                                            {px_part_type::DOCUMENT, 7},
                                            {px_part_type::MATERIAL, 9},
                                            {px_part_type::MATERIAL, 7}}};
  const std::array<px_part_ref, 3> backward{
      {{px_part_type::MATERIAL, 9}, {px_part_type::DOCUMENT, 7}, {px_part_type::MATERIAL, 7}}};
  auto other = connect();
  const auto round = [](PGconn* conn, std::span<const px_part_ref> parts) {
    px_transaction transaction(conn);
    std::string error;
    if (!transaction.begin() || !px_lockParts(conn, parts, &error)) return error.empty() ? "begin" : error;
    pgBind pause(conn);
    pause.execute("SELECT pg_sleep(0.005)");
    return transaction.commit() ? std::string() : transaction.errorMessage();
  };
  for (int i = 0; i < 30; ++i) {
    auto b = std::async(std::launch::async, round, other.get(), std::span<const px_part_ref>(backward));
    const std::string a_error = round(conn_.get(), forward);
    const std::string b_error = b.get();
    ASSERT_EQ(a_error, "") << "round " << i;
    ASSERT_EQ(b_error, "") << "round " << i;
  }
}

}  // namespace
