// The part readers as the change handlers call them: version 0,
// existence, and reads inside the caller's open transaction.
#include "server/handlers/px_part_readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "server/core/px_transaction.h"
#include "server/handlers/px_change_kind.h"
#include "server/handlers/px_part_read_texts.h"
#include "tests/support/handler_harness.h"

namespace {

using namespace work_query;

class PartReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    for (const auto& [pn, version, latest] :
         {std::tuple{501, 65001, false}, {501, 65002, true}, {502, 65001, true}})
      h_.exec(
          "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
          "modifier, life_cycle, unit, name, model, product, description, key_word, is_latest) VALUES (" +
          std::to_string(pn) + ", 'P', " + std::to_string(version) +
          ", 'P', 'D', 'O', 'admin', 'D', 1, 'n', "
          "'m', 'p', 'd', 'k', " +
          (latest ? "true" : "false") + ")");
    h_.exec(
        "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
        "modifier, name, official_website, address, zip_code, contact, unique_attribute) VALUES "
        "(601, 'S', 65001, 'T', 'R', 'I', 'admin', 'n', 'w', 'a', 'z', '[{\"duty\": \"x\"}]', '{}')");
  }
  quorvex_test::handler_harness h_;
};

TEST_F(PartReaders, VersionZeroAndExistence) {
  PGconn* conn = h_.tenantConnection();
  EXPECT_EQ(readAllInfo<px_mat_kind>(conn, 501, 0).value()->version, 65002);
  EXPECT_EQ(readAllInfo<px_mat_kind>(conn, 501, 65001).value()->version, 65001);
  EXPECT_FALSE(readAllInfo<px_mat_kind>(conn, 501, 65009).value());
  EXPECT_TRUE(readExists<px_mat_kind>(conn, 501, 65001).value());
  EXPECT_FALSE(readExists<px_mat_kind>(conn, 501, 0).value());  // 0 has no meaning here
  EXPECT_FALSE(readExists<px_sup_kind>(conn, 601, 0).value());
  const auto s = readAllInfo<px_sup_kind>(conn, 601, 0).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->contact, "[{\"duty\": \"x\"}]");
  EXPECT_EQ(s->unique_attribute, "{}");
  EXPECT_EQ(s->release_status, px_part_release_status::RELEASED);
  EXPECT_TRUE(readMatBom(conn, 501, 0).value().empty());  // no lines: nothing
  // A child reader asked for version 0 reads the latest version's rows.
  h_.exec("INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity) VALUES (501, 65002, 502, 2)");
  const auto bom = readMatBom(conn, 501, 0).value();
  ASSERT_EQ(bom.size(), 1u);
  EXPECT_EQ(bom[0].child.part_number, 502);
  EXPECT_TRUE(readMatBom(conn, 501, 65001).value().empty());
  EXPECT_TRUE(readMatBom(conn, 999, 0).value().empty());  // no latest row: nothing, not a failure
  // With newest, the items' versions are ignored.
  const auto briefs = readBriefInfo<px_mat_kind>(conn, {{501, 3}}, true).value();
  ASSERT_EQ(briefs.size(), 1u);
  EXPECT_EQ(briefs[0].version, 65002);
}

TEST_F(PartReaders, ReadInsideTheCallersTransaction) {
  PGconn* conn = h_.tenantConnection();
  px_transaction tx(conn);
  ASSERT_TRUE(tx.begin());
  PQclear(PQexec(conn, "UPDATE tbl_material SET is_latest = false WHERE part_number = 502"));
  EXPECT_TRUE(readBriefInfo<px_mat_kind>(conn, {{502, 0}}, true).value().empty());
  EXPECT_EQ(PQtransactionStatus(conn), PQTRANS_INTRANS);  // no reader ends the caller's transaction
  tx.rollback();
  EXPECT_EQ(readBriefInfo<px_mat_kind>(conn, {{502, 0}}, true).value().at(0).version, 65001);
}

// The change handlers' helpers answer with their caller's site, also for a
// failed read: that site then stands for the read's failure, whose line (at
// critical level, with the database's message) the answer writes first. The
// helpers themselves write nothing.
TEST_F(PartReaders, ChangeHelpersHandAFailedReadUpAsTheCallersSite) {
  PGconn* conn = h_.tenantConnection();
  using mat = px_part_read_texts<px_mat_kind>;
  static constexpr px_site k_callers{"callers_site:nothing to change", "nothing to change",
                                     px_result_code::FAILED};
  // What the helper handed up: nothing when it found the row, else its failure.
  using outcome = std::optional<px_failure>;
  const auto of = [](const auto& result) { return result ? outcome{} : outcome{result.failure()}; };
  struct helper_case {
    const char* name;
    std::function<outcome()> read;
    const px_site& site;
  };
  const helper_case cases[] = {
      {"latest state", [&] { return of(px_latestState<px_mat_kind>(conn, 501, k_callers)); },
       mat::brief_newest_failed},
      {"stored record", [&] { return of(px_storedRecord<px_mat_kind>(conn, 501, 65001, k_callers)); },
       mat::all_version_failed},
      {"version exists", [&] { return of(px_requireVersion<px_mat_kind>(conn, 501, 65001, k_callers)); },
       mat::exists_failed},
  };
  // Nothing found: the caller's site alone.
  for (const outcome& missing : {of(px_latestState<px_mat_kind>(conn, 599, k_callers)),
                                 of(px_storedRecord<px_mat_kind>(conn, 501, 65099, k_callers)),
                                 of(px_requireVersion<px_mat_kind>(conn, 501, 65099, k_callers))}) {
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->site, &k_callers);
    EXPECT_EQ(missing->cause, nullptr);
  }
  std::size_t answered = 0;
  for (const helper_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.read().has_value());
    h_.exec("REVOKE SELECT ON tbl_material FROM qv_harness_tenant");
    const outcome failed = c.read();
    h_.exec("GRANT SELECT ON tbl_material TO qv_harness_tenant");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->site, &k_callers);
    EXPECT_EQ(failed->replyText(), "nothing to change");
    ASSERT_NE(failed->cause, nullptr);
    EXPECT_EQ(failed->cause->site, &c.site);
    EXPECT_NE(failed->cause->detail.find("permission denied for table tbl_material"), std::string::npos);

    // Written when answered: the read's line, then the caller's.
    const std::string line = "C [px_part_read_texts.h:" + std::to_string(c.site.line) + "] " +
                             std::string(c.site.log.substr(0, c.site.log.find("{}"))) +
                             "ERROR:  permission denied for table tbl_material";
    EXPECT_TRUE(h_.logLines(line).empty()) << "logged before it was answered";
    px_logFailure(*failed);
    EXPECT_EQ(h_.logLines(line).size(), 1u) << line;
    EXPECT_EQ(h_.logLines("callers_site:nothing to change").size(), ++answered);
  }
}

}  // namespace
