// Life-cycle transitions against the real schema: the states they accept,
// the rows they write, the children they copy, and what happens when two
// transactions move one part at the same time.
#include "server/handlers/px_lifecycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "server/handlers/px_part_kind.h"
#include "server/handlers/px_part_tables.h"
#include "tests/console/schema/initialised_database.h"
#include "tests/server/runtime/log_capture.h"

namespace {

using numbers = std::vector<std::int64_t>;
using quorvex_test::log_capture;

// A.1, A.3 and A.4. Most parts here have A.3 as their latest version, so A.4 is the row that
// putting them under review adds.
constexpr int A1 = 65001, A3 = 65003, A4 = 65004;

// Any name other than "material" or "document" selects the supplier table; the two functions below
// this one fall back the same way, so the three must stay in step.
const char* kind_table(const std::string& kind) {
  return kind == "material" ? "tbl_material" : kind == "document" ? "tbl_document" : "tbl_supplier";
}

const px_part_tables& tables_of(const std::string& kind) {
  return kind == "material" ? k_material_tables : kind == "document" ? k_document_tables : k_supplier_tables;
}

// The moves are templates on the kind, but a test knows its kind only as a run-time string. These
// pointers let one test body call the instantiation chosen by `ops_of`.
struct kind_ops {
  bool (*under_review)(PGconn*, const numbers&, const std::string&, std::string*);
  bool (*prototype)(PGconn*, const numbers&, std::string*);
  bool (*release)(PGconn*, const numbers&, std::string*);
  bool (*revise)(PGconn*, const numbers&, const std::string&, std::string*);
};

// A move as a handler meets it: true when done; else the failure's line is
// written, as the handler answering it writes it, and the refusal's reason
// (its reply text) goes to `refusal`.
template <class Move, class Kind>
bool move(PGconn* conn, const numbers& part_numbers, const std::string& modifier, std::string* refusal) {
  const px_done moved = px_moveParts<Move, Kind>(conn, part_numbers, modifier);
  if (moved) return true;
  const px_failure& failure = moved.failure();
  // Written on refusal only, so a test that captures the log can read which rule was broken, or
  // check that a successful move logs nothing.
  logSite(*failure.site, failure.level, failure.detail);
  if (refusal != nullptr) *refusal = failure.reply;
  return false;
}
template <class Move, class Kind>
bool move_in_place(PGconn* conn, const numbers& part_numbers, std::string* refusal) {
  // These moves change the existing row and take no modifier, so an empty one is passed; the rows
  // expected after them still show "admin".
  return move<Move, Kind>(conn, part_numbers, {}, refusal);
}

template <class Kind>
kind_ops ops_for() {
  return {&move<px_under_review_move, Kind>, &move_in_place<px_prototype_move, Kind>,
          &move_in_place<px_release_move, Kind>, &move<px_revise_move, Kind>};
}

kind_ops ops_of(const std::string& kind) {
  if (kind == "material") return ops_for<px_mat_kind>();
  if (kind == "document") return ops_for<px_doc_kind>();
  return ops_for<px_sup_kind>();
}

class LifeCycle : public quorvex_test::initialised_database_test,
                  public ::testing::WithParamInterface<const char*> {
 protected:
  std::string kind() const { return GetParam(); }
  std::string table() const { return kind_table(kind()); }
  kind_ops ops() const { return ops_of(kind()); }

  void part(long long pn, int version, char release = 'D', char check = 'I', bool latest = true,
            bool released_latest = false) {
    insert_part(kind(), pn, version, latest, release, released_latest);
    // The insert helper takes no check status and leaves 'I', so only another value needs the
    // update.
    if (check != 'I')
      exec("UPDATE " + table() + " SET check_status = '" + check +
           "' WHERE part_number = " + std::to_string(pn) + " AND version = " + std::to_string(version));
  }

  // Every child row of one version, table by table, without the owner key.
  std::string children(long long pn, int version) {
    std::string all;
    for (const px_child_table& child : tables_of(kind()).children) {
      const std::string payload(child.payload);
      // Rows are turned to text and sorted, so two versions with equal children give equal strings
      // whatever order the rows are stored in. A table without rows still adds its name and "=",
      // which keeps the texts comparable line by line.
      all += std::string(child.table) + "=" +
             scalar("SELECT coalesce(string_agg(x, ';' ORDER BY x), '') FROM (SELECT row(" + payload +
                    ")::text AS x FROM " + std::string(child.table) + " WHERE " +
                    std::string(child.owner_number) + " = " + std::to_string(pn) + " AND " +
                    std::string(child.owner_version) + " = " + std::to_string(version) + ") rows") +
             "\n";
    }
    return all;
  }

  // A version with one row in every child table of its kind.
  void give_children(long long pn, int version) {
    // The `files` case below uses this same digest. ON CONFLICT lets a test call this helper for
    // several versions while sharing one file row.
    exec(
        "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES "
        "(decode(repeat('ab', 32), 'hex'), 3, 'txt', 'x') ON CONFLICT DO NOTHING");
    for (const px_child_table& child : tables_of(kind()).children) {
      std::string values;
      // Each value list must match the columns in `child.payload` in number and order. A new role
      // needs its own case, otherwise `values` stays empty and the INSERT is malformed.
      switch (child.role) {
        case px_child_role::log:
          values = "'the log'";
          break;
        case px_child_role::files:
          values = "decode(repeat('ab', 32), 'hex'), 'drawing', 'txt'";
          break;
        case px_child_role::bom:
          values = "777, 1.5, '{778}'";
          break;
        case px_child_role::document_links:
          values = "888";
          break;
        case px_child_role::supplier_links:
          values = "999";
          break;
      }
      exec("INSERT INTO " + std::string(child.table) + " (" + std::string(child.owner_number) + ", " +
           std::string(child.owner_version) + ", " + std::string(child.payload) + ") VALUES (" +
           std::to_string(pn) + ", " + std::to_string(version) + ", " + values + ")");
    }
  }

  // "version:release:check:modifier:latest:released_latest" of every row.
  std::string rows(long long pn) {
    // The last field is two letters, the latest mark and then the released-latest mark:
    // "65004:U:I:for_test_1:tf" is A.4, under review, checked in, latest but not released.
    return scalar(
        "SELECT coalesce(string_agg(version || ':' || release_status || ':' || check_status || ':' || "
        "modifier || ':' || left(is_latest::text, 1) || left(is_released_latest::text, 1), ',' "
        "ORDER BY version), '') FROM " +
        table() + " WHERE part_number = " + std::to_string(pn));
  }
};

TEST_P(LifeCycle, UnderReviewAddsTheNextMinorVersionWithTheChildrenOfTheLatest) {
  part(101, A1, 'D', 'I', false);
  // A.2 is left out on purpose of the data: the next version is counted from the latest row, 65003
  // + 1 = 65004, not from the number of rows.
  part(101, A3);
  give_children(101, A3);
  const std::string before = children(101, A3);
  // Without this check, two empty child texts would compare equal and the copy would seem to work.
  ASSERT_NE(before.find("the log"), std::string::npos);

  EXPECT_TRUE(ops().under_review(conn(), {101}, "for_test_1", nullptr));
  EXPECT_EQ(rows(101), "65001:D:I:admin:ff,65003:D:I:admin:ff,65004:U:I:for_test_1:tf");
  EXPECT_EQ(children(101, A4), before);
  EXPECT_EQ(children(101, A3), before);
  // The copied columns: everything but the key, states, modifier and marks.
  const std::string copied(tables_of(kind()).copied_columns);
  // One distinct value over all three rows means that the added version repeats these columns
  // exactly.
  EXPECT_EQ(scalar("SELECT count(DISTINCT row(" + copied + ")) FROM " + table() + " WHERE part_number = 101"),
            "1");
}

TEST_P(LifeCycle, ReviseMovesToTheNextMajorLetterSkippingIAndO) {
  struct revise_case {
    const char* from;
    int from_version;
    int to_version;
  };
  // H.2 -> J.1, Y.7 -> AA.1, AY.3 -> BA.1.
  const revise_case cases[] = {{"H.2", 'H' * 1000 + 2, 'J' * 1000 + 1},
                               {"Y.7", 'Y' * 1000 + 7, 'A' * 100000 + 'A' * 1000 + 1},
                               {"AY.3", 'A' * 100000 + 'Y' * 1000 + 3, 'B' * 100000 + 'A' * 1000 + 1}};
  long long pn = 200;
  for (const auto& c : cases) {
    ++pn;
    part(pn, c.from_version, 'R', 'I', true, true);
    give_children(pn, c.from_version);
    EXPECT_TRUE(ops().revise(conn(), {pn}, "for_test_2", nullptr)) << c.from;
    // The old row loses the latest mark but keeps the released one ("ft"), and the new design
    // version gets only the latest mark ("tf"). The released mark moves on when the new version is
    // itself released or made a prototype.
    EXPECT_EQ(rows(pn), std::to_string(c.from_version) + ":R:I:admin:ft," + std::to_string(c.to_version) +
                            ":D:I:for_test_2:tf")
        << c.from;
    EXPECT_EQ(children(pn, c.to_version), children(pn, c.from_version)) << c.from;
  }
}

TEST_P(LifeCycle, EachTransitionAcceptsOnlyItsStates) {
  struct state_case {
    char release;
    char check;
    bool under_review, prototype, release_ok, revise;
  };
  // D can only go under review, U can become a prototype or a release, and P and R can only be
  // revised. The last row is D again but checked out, which blocks the move that D would otherwise
  // allow.
  const state_case cases[] = {
      {'D', 'I', true, false, false, false},  {'U', 'I', false, true, true, false},
      {'P', 'I', false, false, false, true},  {'R', 'I', false, false, false, true},
      {'D', 'O', false, false, false, false},
  };
  long long pn = 300;
  for (const auto& c : cases) {
    const std::string what = std::string("release ") + c.release + " check " + c.check;
    // An accepted move changes the part's state, so each of the four moves gets a new part. `pn`
    // runs on across the cases, giving 301 to 320.
    const auto fresh = [&] {
      ++pn;
      part(pn, A3, c.release, c.check);
      return pn;
    };
    long long n = fresh();
    EXPECT_EQ(ops().under_review(conn(), {n}, "admin", nullptr), c.under_review) << what;
    n = fresh();
    EXPECT_EQ(ops().prototype(conn(), {n}, nullptr), c.prototype) << what;
    n = fresh();
    EXPECT_EQ(ops().release(conn(), {n}, nullptr), c.release_ok) << what;
    n = fresh();
    const std::string unchanged = rows(n);
    EXPECT_EQ(ops().revise(conn(), {n}, "admin", nullptr), c.revise) << what;
    if (!c.revise) {
      EXPECT_EQ(rows(n), unchanged) << what;
    }
  }
}

TEST_P(LifeCycle, ReleaseAndPrototypeChangeTheLatestRowInPlaceAndMoveTheReleasedMark) {
  // A.1 holds the released mark at first. Release must take it away and give it to A.3 without
  // adding a row, since at most the newest released version should show it in the expected text.
  part(401, A1, 'R', 'I', false, true);
  part(401, A3, 'U');
  EXPECT_TRUE(ops().release(conn(), {401}, nullptr));
  EXPECT_EQ(rows(401), "65001:R:I:admin:ff,65003:R:I:admin:tt");

  part(402, A1, 'P', 'I', false, true);
  part(402, A3, 'U');
  // Listing a part twice is accepted, although after one move it is no longer in state U.
  EXPECT_TRUE(ops().prototype(conn(), {402, 402}, nullptr));
  EXPECT_EQ(rows(402), "65001:P:I:admin:ff,65003:P:I:admin:tt");
}

TEST_P(LifeCycle, OneRefusedPartRefusesTheWholeListAndTheCheckPassComesFirst) {
  // Part 501 would be accepted on its own, 502 is checked out and 503 is already released. No part
  // may gain a 65004 row, not even 501, which comes first in the list.
  part(501, A3);
  part(502, A3, 'D', 'O');
  part(503, A3, 'R');
  log_capture capture;
  EXPECT_FALSE(ops().under_review(conn(), {501, 502, 503}, "admin", nullptr));
  for (long long pn : {501, 502, 503}) EXPECT_EQ(rows(pn).find("65004"), std::string::npos) << pn;
  const std::string logged = capture.text();
  EXPECT_NE(logged.find("not in the Checked-in state"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Design state"), std::string::npos) << logged;
}

TEST_P(LifeCycle, EmptyAndUnknownListsChangeNothingAndAnswerTrue) {
  // A number without rows is treated like an empty list: nothing to move, so success, and no line
  // in the log.
  log_capture capture;
  EXPECT_TRUE(ops().under_review(conn(), {}, "admin", nullptr));
  EXPECT_TRUE(ops().prototype(conn(), {987654}, nullptr));
  EXPECT_TRUE(ops().release(conn(), {}, nullptr));
  EXPECT_TRUE(ops().revise(conn(), {987654, 987655}, "admin", nullptr));
  EXPECT_EQ(capture.text(), "");
}

TEST_P(LifeCycle, AVersionWithoutASuccessorIsRefusedWithoutChange) {
  // The minor number has three digits: 65999 + 1 would be 66000, which runs into the numbers of
  // letter B.
  part(601, 'A' * 1000 + 999);
  EXPECT_FALSE(ops().under_review(conn(), {601}, "admin", nullptr));
  EXPECT_EQ(rows(601), "65999:D:I:admin:tf");
  // YY.1 is 8989001. Both letters are at their last value, so there is no next major version.
  const int yy = 'Y' * 100000 + 'Y' * 1000 + 1;
  part(602, yy, 'R');
  EXPECT_FALSE(ops().revise(conn(), {602}, "admin", nullptr));
  EXPECT_EQ(rows(602), std::to_string(yy) + ":R:I:admin:tf");
}

// A refusal names the first refused part and the rule it breaks, for the
// caller's reply.
TEST_P(LifeCycle, ARefusalNamesThePartAndTheRule) {
  part(651, A3, 'D', 'O');
  part(652, A3, 'D');
  part(653, A3, 'U');
  part(654, 'A' * 1000 + 999);
  // The lambdas capture nothing, so they convert to plain function pointers and calls with
  // different arguments share one table. The cases reuse parts and depend on refusals changing
  // nothing: 652 must still be in state D after the first case, and 653 still in U for the fourth.
  const struct {
    bool (*move)(const kind_ops&, PGconn*, std::string*);
    const char* refusal;
  } cases[] = {
      {[](const kind_ops& o, PGconn* c, std::string* r) {
         // The acceptable part comes first, so the text has to name the part that broke the rule
         // and not simply the head of the list.
         return o.under_review(c, {652, 651}, "admin", r);
       },
       "part 651 is checked out; only a checked-in part can be put under review"},
      {[](const kind_ops& o, PGconn* c, std::string* r) { return o.release(c, {652}, r); },
       "part 652 is in release state D; only a part under review (U) can be released"},
      {[](const kind_ops& o, PGconn* c, std::string* r) {
         return o.prototype(c, {653, 652}, r);
       },
       "part 652 is in release state D; only a part under review (U) can be made a prototype"},
      {[](const kind_ops& o, PGconn* c, std::string* r) { return o.revise(c, {653}, "admin", r); },
       "part 653 is in release state U; only a part in prototype (P) or release (R) can be revised"},
      {[](const kind_ops& o, PGconn* c, std::string* r) { return o.under_review(c, {654}, "admin", r); },
       "part 654 has no version after A.999"},
  };
  for (const auto& c : cases) {
    std::string refusal;
    EXPECT_FALSE(c.move(ops(), conn(), &refusal));
    EXPECT_EQ(refusal, c.refusal);
  }
}

// Two transactions move one part at once: the second waits for the first's
// lock and, once it has committed, finds the part moved and answers false
// without writing anything.
TEST_P(LifeCycle, ASecondConcurrentTransitionOfOnePartAnswersFalse) {
  struct race {
    const char* name;
    char release;
    bool (*move)(const kind_ops&, PGconn*, long long);
  };
  const race races[] = {
      {"under review", 'D',
       [](const kind_ops& o, PGconn* c, long long pn) { return o.under_review(c, {pn}, "admin", nullptr); }},
      {"release", 'U',
       [](const kind_ops& o, PGconn* c, long long pn) { return o.release(c, {pn}, nullptr); }},
      {"revise", 'R',
       [](const kind_ops& o, PGconn* c, long long pn) { return o.revise(c, {pn}, "admin", nullptr); }},
  };
  long long pn = 700 + 10 * static_cast<long long>(kind().size());
  for (const auto& r : races) {
    ++pn;
    exec(part_row_sql(kind(), pn, A3, true, r.release));
    // Other connections cannot see uncommitted rows, so the part is committed first. The BEGIN
    // after it opens a transaction again for the statements that follow on the fixture's
    // connection.
    exec("COMMIT");
    exec("BEGIN");
    PGconn* first = connect_other();
    PGconn* second = connect_other();
    PQclear(PQexec(first, "BEGIN"));
    PQclear(PQexec(second, "BEGIN"));
    ASSERT_TRUE(r.move(ops(), first, pn)) << r.name;
    // The second move blocks inside its database call, so it needs its own thread and connection
    // while this thread goes on to commit the first.
    auto late = std::async(std::launch::async, [&] { return r.move(ops(), second, pn); });
    // A timeout is the expected result here: after 300 ms the second move must still be waiting.
    EXPECT_EQ(late.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << r.name << ": the second transition did not wait for the first";
    // The commit has to come before `late.get()`: it releases the lock, and without it both
    // threads would wait forever.
    PQclear(PQexec(first, "COMMIT"));
    EXPECT_FALSE(late.get()) << r.name;
    PQclear(PQexec(second, "COMMIT"));
    // Release changes the row in place, leaving one; the other two moves add a version, leaving
    // two. A third row would mean that both transactions had written.
    EXPECT_EQ(scalar("SELECT count(*) FROM " + table() + " WHERE part_number = " + std::to_string(pn)),
              r.release == 'U' ? "1" : "2")
        << r.name;
    PQfinish(first);
    PQfinish(second);
    // The row was committed, so rolling back a transaction cannot remove it; it is deleted and
    // that deletion committed as well.
    exec("DELETE FROM " + table() + " WHERE part_number = " + std::to_string(pn));
    exec("COMMIT");
    exec("BEGIN");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPartKind, LifeCycle, ::testing::Values("material", "document", "supplier"));

class MaterialLifeCycle : public quorvex_test::initialised_database_test {};

TEST_F(MaterialLifeCycle, ReleaseOfADevelopmentMaterialFailsButPrototypeDoesNot) {
  exec(part_row_sql("material", 801, A3, true, 'U'));
  // The release status U would allow a release, so only the life cycle can be the reason for the
  // refusal.
  exec("UPDATE tbl_material SET life_cycle = 'D' WHERE part_number = 801");
  std::string refusal;
  EXPECT_FALSE(ops_for<px_mat_kind>().release(conn(), {801}, &refusal));
  EXPECT_EQ(refusal, "part 801 is in life cycle D, which cannot be released");
  EXPECT_EQ(scalar("SELECT release_status FROM tbl_material WHERE part_number = 801"), "U");
  // Works on the same row, which the refused release left in state U.
  EXPECT_TRUE(ops_for<px_mat_kind>().prototype(conn(), {801}, nullptr));
  EXPECT_EQ(scalar("SELECT release_status FROM tbl_material WHERE part_number = 801"), "P");
}

}  // namespace
