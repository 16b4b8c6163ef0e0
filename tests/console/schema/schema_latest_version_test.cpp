// The after-delete triggers that keep one latest row per part number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/console/schema/initialised_database.h"

namespace {

constexpr int A1 = 65001, A2 = 65002, A3 = 65003;

struct delete_case {
  const char* name;
  std::vector<int> versions;  // inserted in this order
  int latest;                 // the version marked latest before the delete
  std::string deleted;        // WHERE clause on version
  std::string expected;       // "version:is_latest" of the survivors, by version
};

class LatestVersionUpkeep : public quorvex_test::initialised_database_test,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(LatestVersionUpkeep, DeletingVersionsKeepsOneLatestRow) {
  const std::string kind = GetParam();
  const std::string table = "tbl_" + kind;
  const delete_case cases[] = {
      {"latest deleted: next highest becomes latest", {A1, A2, A3}, A3, "version = 65003", "65001:f,65002:t"},
      {"older deleted: latest stays", {A1, A2, A3}, A3, "version = 65002", "65001:f,65003:t"},
      {"two deleted in one statement", {A1, A2, A3}, A3, "version >= 65002", "65001:t"},
      {"all deleted", {A1, A2, A3}, A3, "true", ""},
      // A lower-numbered version may be the latest (a new version sent with
      // a lower number); deleting a higher, non-latest one must not move the
      // mark nor fail on the unique latest index.
      {"non-latest higher version deleted", {A1, A2, A3}, A1, "version = 65003", "65001:t,65002:f"},
      {"lower latest deleted: highest survivor", {A1, A2, A3}, A2, "version = 65002", "65001:f,65003:t"},
  };
  long long pn = 5000;
  for (const auto& c : cases) {
    ++pn;
    for (int v : c.versions) insert_part(kind, pn, v, v == c.latest);
    const auto outcome = attempt("DELETE FROM " + table + " WHERE part_number = " + std::to_string(pn) +
                                 " AND (" + c.deleted + ")");
    EXPECT_EQ(outcome.sqlstate, "") << c.name << ": " << outcome.message;
    EXPECT_EQ(
        scalar("SELECT coalesce(string_agg(version || ':' || left(is_latest::text, 1), ',' ORDER BY version),"
               " '') FROM " +
               table + " WHERE part_number = " + std::to_string(pn)),
        c.expected)
        << kind << ": " << c.name;
  }
  // Other part numbers are never touched.
  insert_part(kind, 9001, A1, true);
  insert_part(kind, 9002, A1, true);
  exec("DELETE FROM " + table + " WHERE part_number = 9001");
  EXPECT_EQ(scalar("SELECT is_latest FROM " + table + " WHERE part_number = 9002"), "t");
}

INSTANTIATE_TEST_SUITE_P(EveryPartKind, LatestVersionUpkeep,
                         ::testing::Values("material", "document", "supplier"));

}  // namespace
