// Automatic baselines on release and the released BOM tree behind them.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/schema/initialised_database.h"

namespace {

// Checks that a database UPDATE which releases a material version records a baseline of its
// released BOM tree, and that the tree and baseline functions obey their limits when called
// directly. The tests lay out parts first, then BOM lines, then release, because the snapshot is
// taken within the release statement. Results come back as one aggregated string, so a missing or
// extra row shows up in a single comparison.
constexpr int A1 = 65001, A2 = 65002;

class Baselines : public quorvex_test::initialised_database_test {
 protected:
  // A released-latest material version (release state R).
  void released(long long pn, int version = A1) { insert_part("material", pn, version, true, 'R', true); }
  // The child is given by number alone, so the tree function, not the line, decides which of its
  // versions is used. The parent version must already exist, or the foreign key refuses the line.
  void line(long long parent, long long child, int parent_version = A1) {
    exec("INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity) VALUES (" +
         std::to_string(parent) + ", " + std::to_string(parent_version) + ", " + std::to_string(child) +
         ", 1)");
  }
  // The release statement: state and released-latest mark in one UPDATE.
  quorvex_test::sql_outcome release(long long pn, int version = A1) {
    // Returns the outcome instead of asserting it, since one test expects this same statement to
    // fail.
    return attempt(
        "UPDATE tbl_material SET release_status = 'R', is_released_latest = true WHERE part_number = " +
        std::to_string(pn) + " AND version = " + std::to_string(version));
  }
  // Rows of all baselines together, such as "1/65001M": number, version, item type. string_agg
  // gives NULL for no rows, hence the coalesce to an empty string.
  std::string items() {
    return scalar(
        "SELECT coalesce(string_agg(part_number || '/' || version || item_type, ',' ORDER BY part_number, "
        "version),"
        " '') FROM tbl_baseline_item");
  }
  // Bypasses the release, so the tree can be checked without recording a baseline.
  std::string tree(long long root) {
    return scalar(
        "SELECT coalesce(string_agg(t.part_number || '/' || t.version, ',' ORDER BY t.part_number), '')"
        " FROM get_released_bom_tree_only_released(" +
        std::to_string(root) + ") t");
  }
};

// The walk stops at prototype 3, so 5 is left out although it is released itself.
TEST_F(Baselines, ReleasingAVersionWithBomRecordsItsReleasedTree) {
  // 1 contains 2 (released), 3 (prototype) and 4 (never released); 3 contains 5 (released).
  insert_part("material", 1, A1);
  released(2);
  insert_part("material", 3, A1, true, 'P', true);
  insert_part("material", 4, A1);
  released(5);
  line(1, 2);
  line(1, 3);
  line(1, 4);
  line(3, 5);
  ASSERT_EQ(release(1).sqlstate, "");
  // The min() calls let the texts stand beside count(*) without a GROUP BY.
  EXPECT_EQ(scalar("SELECT count(*) || ' ' || min(status) || ' ' || min(creator) FROM tbl_baseline"),
            "1 active AUTO");
  // now() is fixed for a PostgreSQL transaction, so the name matches to the second when the
  // release and this query share one.
  EXPECT_EQ(
      scalar("SELECT baseline_name = '1_V65001_R_' || to_char(now(), 'YYYYMMDD_HH24MISS') FROM tbl_baseline"),
      "t");
  EXPECT_EQ(items(), "1/65001M,2/65001M");

  // Released again (R to R): no second baseline.
  ASSERT_EQ(release(1).sqlstate, "");
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_baseline"), "1");
}

// Each part lacks one condition: 10 has no BOM line, 11 has the status without the mark, 12 the
// mark without the status.
TEST_F(Baselines, NoBaselineWithoutBomOrWithoutTheReleasedMark) {
  insert_part("material", 10, A1);
  ASSERT_EQ(release(10).sqlstate, "");
  insert_part("material", 11, A1);
  line(11, 10);
  ASSERT_EQ(attempt("UPDATE tbl_material SET release_status = 'R' WHERE part_number = 11").sqlstate, "");
  insert_part("material", 12, A1);
  line(12, 10);
  ASSERT_EQ(attempt("UPDATE tbl_material SET is_released_latest = true, release_status = 'P'"
                    " WHERE part_number = 12")
                .sqlstate,
            "");
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_baseline"), "0");
}

TEST_F(Baselines, OnlyTheReleasedVersionsLinesCount) {
  released(20);
  released(21);
  // Stored as not latest, because a part number may have only one latest version and A2 takes that
  // mark.
  insert_part("material", 30, A1, false, 'P', false);
  insert_part("material", 30, A2, true);
  line(30, 20, A1);
  line(30, 21, A2);
  ASSERT_EQ(release(30, A2).sqlstate, "");
  EXPECT_EQ(items(), "21/65001M,30/65002M");
}

TEST_F(Baselines, CyclesEndAndTheDepthLimitHolds) {
  released(40);
  released(41);
  line(40, 41);
  line(41, 40);
  // Each part appears once, although 41 leads back to 40.
  EXPECT_EQ(tree(40), "40/65001,41/65001");

  // A chain of 60 released levels: 100 -> 101 -> ... -> 159.
  for (int level = 0; level < 60; ++level) released(100 + level);
  // 59 lines join the 60 parts.
  for (int level = 0; level < 59; ++level) line(100 + level, 101 + level);
  // The root counts as the first of 50 levels, so the walk ends at 100 + 49 = 149.
  EXPECT_EQ(
      scalar("SELECT count(*) || ' ' || max(part_number) FROM get_released_bom_tree_only_released(100)"),
      "50 149");
  // An unknown root yields no rows and raises nothing.
  EXPECT_EQ(scalar("SELECT count(*) FROM get_released_bom_tree_only_released(999)"), "0");
}

TEST_F(Baselines, DirectCallForAVersionThatIsNotReleasedLatestRaises) {
  insert_part("material", 50, A1, true, 'R', false);
  insert_part("material", 51, A1, true, 'P', true);
  // 50 lacks the released-latest mark, 51 lacks status R and 52 does not exist; the three get the
  // same message.
  for (long long pn : {50LL, 51LL, 52LL}) {
    const auto outcome =
        attempt("SELECT create_material_baseline_only_released(" + std::to_string(pn) + ", 65001)");
    EXPECT_EQ(outcome.sqlstate, "P0001");
    EXPECT_EQ(outcome.message, "Only baselines can be created for the \"released_latest\" material: " +
                                   std::to_string(pn) + ", 65001");
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_baseline"), "0");

  released(53);
  // Called directly, the function records a part without BOM lines, with the root as the only
  // item, and its third argument replaces the creator AUTO.
  const std::string id = scalar("SELECT create_material_baseline_only_released(53, 65001, 'someone')");
  EXPECT_EQ(scalar("SELECT creator || ' ' || status FROM tbl_baseline WHERE id = " + id), "someone active");
  EXPECT_EQ(items(), "53/65001M");
}

TEST_F(Baselines, AFailingBaselineAbortsTheRelease) {
  // A baseline of the same name already exists: the release statement fails whole.
  insert_part("material", 60, A1);
  released(61);
  line(60, 61);
  exec(
      "INSERT INTO tbl_baseline (baseline_name) VALUES ('60_V65001_R_' || to_char(now(), "
      "'YYYYMMDD_HH24MISS'))");
  EXPECT_EQ(release(60).sqlstate, "23505");
  // Back to the status the part was inserted with, so the update was undone along with the
  // baseline.
  EXPECT_EQ(scalar("SELECT release_status FROM tbl_material WHERE part_number = 60"), "D");
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_baseline_item"), "0");
}

}  // namespace
