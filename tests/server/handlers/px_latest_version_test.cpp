// The two functions that keep one latest row per part number, and the
// failure they hand up.
#include "server/handlers/px_latest_version.h"

#include <gtest/gtest.h>

#include "tests/console/schema/initialised_database.h"

namespace {

// A version is the letter's character code times 1000 plus the minor number: 'A' is 65, so 65001
// is A.1.
constexpr int A1 = 65001, A2 = 65002, A3 = 65003;

// The parameter pairs the name used in the table's SQL with the type passed to the functions under
// test; both halves must mean the same kind.
class LatestVersion : public quorvex_test::initialised_database_test,
                      public ::testing::WithParamInterface<std::pair<const char*, px_part_type>> {
 protected:
  std::string table() const { return std::string("tbl_") + GetParam().first; }
  // Gives "version:t" or "version:f" for each row in ascending version order, or an empty text
  // when the part has no rows.
  std::string marks(long long pn) {
    return scalar(
        "SELECT coalesce(string_agg(version || ':' || left(is_latest::text, 1), ',' ORDER BY version), "
        "'') FROM " +
        table() + " WHERE part_number = " + std::to_string(pn));
  }
};

TEST_P(LatestVersion, AllToOldClearsTheMarkAndNewestToNewPutsItOnTheHighest) {
  const auto [kind, type] = GetParam();
  insert_part(kind, 1, A1, false);
  insert_part(kind, 1, A2, true);
  EXPECT_TRUE(px_markAllVersionsOld(conn(), type, 1));
  EXPECT_EQ(marks(1), "65001:f,65002:f");
  EXPECT_TRUE(px_markAllVersionsOld(conn(), type, 999));  // no rows

  // A lower version latest, a higher one not: the mark moves to the highest.
  insert_part(kind, 2, A1, true);
  // The highest version is inserted before A2, so picking the last inserted row instead of the
  // highest number would fail.
  insert_part(kind, 2, A3, false);
  insert_part(kind, 2, A2, false);
  EXPECT_TRUE(px_markNewestVersionLatest(conn(), type, 2));
  EXPECT_EQ(marks(2), "65001:f,65002:f,65003:t");
  // Deleting the marked row leaves the part without a latest version until the next call puts the
  // mark on A2.
  exec("DELETE FROM " + table() + " WHERE part_number = 2 AND version = " + std::to_string(A3));
  EXPECT_TRUE(px_markNewestVersionLatest(conn(), type, 2));
  EXPECT_EQ(marks(2), "65001:f,65002:t");
  EXPECT_TRUE(px_markNewestVersionLatest(conn(), type, 999));
}

TEST_P(LatestVersion, AFailedStatementIsHandedUpWithTheDatabasesMessage) {
  const auto type = GetParam().second;
  // The test's transaction, aborted, refuses every later statement.
  PQclear(PQexec(conn(), ("SELECT no_such_column FROM " + table()).c_str()));
  // Both calls are made while the list is built, before the loop starts; the first failure does
  // not keep the second from being tried.
  for (const px_done& done :
       {px_markAllVersionsOld(conn(), type, 1), px_markNewestVersionLatest(conn(), type, 1)}) {
    ASSERT_FALSE(done);
    EXPECT_EQ(done.failure().code(), px_result_code::DATABASE_FAILED);
    EXPECT_NE(done.failure().detail.find("current transaction is aborted"), std::string::npos)
        << done.failure().detail;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPartKind, LatestVersion,
                         ::testing::Values(std::pair{"material", px_part_type::MATERIAL},
                                           std::pair{"document", px_part_type::DOCUMENT},
                                           std::pair{"supplier", px_part_type::SUPPLIER}));

}  // namespace
