// The material, document and supplier queries, run in-process on a seeded
// copy of the schema: record contents, newest by is_latest vs by highest
// version, duplicates, searches, and the code/text matrix of failed and empty
// statements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/pgBind.h"
#include "server/handlers/px_work_query.h"
#include "server/protocol/px_query_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::status;
using quorvex_test::unpack;

// Gives an SQL bytea literal of 32 equal bytes: hashOf(7) is '\x0707...07'::bytea. The buffer
// holds two hex digits and the terminator, so n must lie between 0 and 255.
std::string hashOf(int n) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", n);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += digits;
  return "'\\x" + hex + "'::bytea";
}

// Parts modified at 2025-03-01 06:05:09 UTC, which the harness's session
// (UTC+8) prints as 2025-03-01 14:05:09 +08.
constexpr const char* k_time = "'2025-03-01 06:05:09+00'";
// Has to be changed together with k_time: 06:05:09 UTC plus eight hours is 14:05:09, and the
// offset is printed as +08.
constexpr const char* k_time_text = "2025-03-01 14:05:09 +08";

// Inserts one row, with fixed values where a test does not care. modifier and name are quoted
// here, whereas unique_attribute is pasted as SQL, so the caller passes NULL or a literal with its
// own quotes. The searches rely on the prefix 'PA', the model 'M8x20' and the key word 'kw'.
void material(quorvex_test::handler_harness& h, long long pn, int version, bool latest,
              const std::string& modifier = "admin", const std::string& name = "bolt",
              const std::string& unique_attribute = "NULL") {
  h.exec(
      "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "modified_time, life_cycle, unit, name, model, product, description, key_word, unique_attribute, "
      "is_latest) VALUES (" +
      std::to_string(pn) + ", 'PA', " + std::to_string(version) + ", 'P', 'D', 'I', '" + modifier + "', " +
      k_time + ", 'A', 3, '" + name + "', 'M8x20', 'prod', 'desc', 'kw', " + unique_attribute + ", " +
      (latest ? "true" : "false") + ")");
}

// As for materials, unique_attribute is SQL text and modifier a plain value. The name is always
// 'spec', which the document search below relies on.
void document(quorvex_test::handler_harness& h, long long pn, int version, bool latest,
              const std::string& modifier = "admin", const std::string& unique_attribute = "NULL") {
  h.exec(
      "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "modified_time, name, description, key_word, unique_attribute, is_latest) VALUES (" +
      std::to_string(pn) + ", 'DA', " + std::to_string(version) + ", 'B', 'D', 'I', '" + modifier + "', " +
      k_time + ", 'spec', 'ddesc', 'dkw', " + unique_attribute + ", " + (latest ? "true" : "false") + ")");
}

// contact is pasted as SQL, so its default carries quotes of its own. Tests that need to tell two
// rows of one supplier apart give them different contacts.
void supplier(quorvex_test::handler_harness& h, long long pn, int version, bool latest,
              const std::string& modifier = "admin", const std::string& name = "acme",
              const std::string& contact = "'[]'") {
  h.exec(
      "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "modified_time, name, official_website, address, zip_code, contact, is_latest) VALUES (" +
      std::to_string(pn) + ", 'SA', " + std::to_string(version) + ", 'T', 'D', 'I', '" + modifier + "', " +
      k_time + ", '" + name + "', 'https://acme.example', 'street 1', '100000', " + contact + ", " +
      (latest ? "true" : "false") + ")");
}

// A.1 = 65001, A.2 = 65002, B.1 = 66001.
constexpr int A1 = 65001, A2 = 65002, B1 = 66001;
// CHILD and LEAF are on the bill of P at A.2, and LEAF is on the bill of CHILD too. DOC and SUP
// are linked to P at A.2.
constexpr long long P = 1001, CHILD = 1002, LEAF = 1003, DOC = 2001, SUP = 3001;

// Seeds a small part structure for each test and reads it as a visitor. Tests add rows where they
// need more, so counts such as "every latest material" depend on both the seed and the rows added
// earlier in the same test.
class PartQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h_.database());
    token_ = h_.login("for_test_2", 4);  // a visitor reads everything
    // P has its latest mark on the higher version. CHILD has it on A.1 with an unmarked A.2 beside
    // it, so a reader that took a material's highest version would give the wrong row for CHILD.
    material(h_, P, A1, false);
    material(h_, P, A2, true, "for_test_1", "Bolt xABy", "'{\"k\": 1}'");
    material(h_, CHILD, A1, true);
    material(h_, LEAF, A1, true);
    material(h_, CHILD, A2, false);  // not latest
    document(h_, DOC, A1, true);
    supplier(h_, SUP, A1, true);
    // The log, the bill, the links and the file all hang on A.2 of P. P at A.1 has none of them,
    // which tests use to check that children are read by number and version together.
    h_.exec("INSERT INTO tbl_material_log VALUES (" + std::to_string(P) + ", " + std::to_string(A2) +
            ", 'made it')");
    // The first line has quantity 2.5 and two explicit substitutes, one of which, 77, is no
    // material at all. The second line has NULL there.
    h_.exec("INSERT INTO tbl_bom VALUES (" + std::to_string(P) + ", " + std::to_string(A2) + ", " +
            std::to_string(CHILD) + ", 2.500000, '{" + std::to_string(LEAF) + ",77}'), (" +
            std::to_string(P) + ", " + std::to_string(A2) + ", " + std::to_string(LEAF) + ", 1, NULL)");
    // Gives CHILD a bill at A.1, its latest version. The has_bom flag on the line of P is expected
    // to be true because of this row.
    h_.exec("INSERT INTO tbl_bom VALUES (" + std::to_string(CHILD) + ", " + std::to_string(A1) + ", " +
            std::to_string(LEAF) + ", 4, NULL)");
    h_.exec("INSERT INTO tbl_material_document_link VALUES (" + std::to_string(P) + ", " +
            std::to_string(A2) + ", " + std::to_string(DOC) + ")");
    h_.exec("INSERT INTO tbl_material_supplier_link VALUES (" + std::to_string(P) + ", " +
            std::to_string(A2) + ", " + std::to_string(SUP) + ")");
    // Goes in before the tbl_material_file row, which refers to it by its digest.
    h_.exec("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES (" + hashOf(7) +
            ", 1234, 'pdf', 'store')");
    h_.exec("INSERT INTO tbl_material_file VALUES (" + std::to_string(P) + ", " + std::to_string(A2) + ", " +
            hashOf(7) + ", 'drawing.pdf', 'pdf')");
  }

  // Calls a handler and decodes its one frame. If the frame is a status instead, the failure is
  // reported with the status text and an empty Reply is returned, so callers must assert the
  // number of items before they index them.
  template <class Reply>
  Reply typed(const px_any_handler& handler, const std::string& header) {
    const auto frames = h_.call(handler, header);
    EXPECT_EQ(frames.size(), 1u);
    try {
      return unpack<Reply>(frames.at(0));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "not the typed reply: " << e.what() << " / "
                    << quorvex_test::status_of(frames.at(0)).message;
      return {};
    }
  }

  // Built before each test's SetUp, so rows, revoked rights and log lines of one test are handled
  // through its own harness.
  quorvex_test::handler_harness h_;
  px_token token_;
};

TEST_F(PartQueries, NewestMaterialIsTheFullLatestRecord) {
  // Asks for P twice and gives no version. A.2 must come back, the row marked as latest.
  const auto reply = typed<mx_WRPC_query_mat_newest_version>(
      &work_query::crqw_query_mat_newest_version, pack(1300u, token_, std::vector<long long>{P, P}));
  ASSERT_EQ(reply.items.size(), 2u);  // a number listed twice comes twice
  const mx_mat_all_info& m = reply.items[0];
  EXPECT_EQ(m.part_number, P);
  EXPECT_EQ(m.version, A2);
  EXPECT_EQ(m.prefix, "PA");
  EXPECT_EQ(m.modifier, "for_test_1");
  EXPECT_EQ(m.modified_time, k_time_text);
  EXPECT_EQ(m.name, "Bolt xABy");
  EXPECT_EQ(m.unit, 3);
  EXPECT_EQ(m.life_cycle, px_part_life_cycle{'A'});
  EXPECT_EQ(m.unique_attribute, "{\"k\": 1}");
  EXPECT_EQ(m.log, "made it");
  ASSERT_EQ(m.bom.size(), 2u);
  // The order of the lines is not relied on: each is recognised by its child's number, and the
  // size check above makes sure that there are two.
  for (const mx_mat_bom_info& line : m.bom) {
    if (line.child.part_number == CHILD) {
      EXPECT_EQ(line.child.version, A1);  // the child's latest row
      // The raw value counts millionths: 2.500000 is 2500000.
      EXPECT_EQ(line.quantity, px_dosage::from_raw(2500000));
      // Substitutes come back as stored. 77 is kept although no material has that number.
      EXPECT_EQ(line.explicit_substitutes, (std::vector<std::int64_t>{LEAF, 77}));
      EXPECT_TRUE(line.has_bom);
    } else {
      EXPECT_EQ(line.child.part_number, LEAF);
      // NULL substitutes read as an empty list. LEAF has no bill of its own, so its flag is false.
      EXPECT_TRUE(line.explicit_substitutes.empty());
      EXPECT_FALSE(line.has_bom);
    }
  }
  ASSERT_EQ(m.docs.size(), 1u);
  EXPECT_EQ(m.docs[0].part_number, DOC);
  EXPECT_EQ(m.docs[0].modified_time, k_time_text);
  ASSERT_EQ(m.sups.size(), 1u);
  EXPECT_EQ(m.sups[0].official_website, "https://acme.example");
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files[0].original_name, "drawing.pdf");
  EXPECT_EQ(m.files[0].file_size, 1234);
  // The digest's text form is lowercase hex without a prefix, 32 times "07", matching the bytes
  // that hashOf(7) stored.
  std::string sevens;
  for (int i = 0; i < 32; ++i) sevens += "07";
  EXPECT_EQ(m.files[0].hash.to_string(), sevens);

  // A record without children: empty members and an empty log; NULL
  // unique_attribute reads as the empty text.
  const auto leaf = typed<mx_WRPC_query_mat_newest_version>(
      &work_query::crqw_query_mat_newest_version, pack(1300u, token_, std::vector<long long>{LEAF}));
  ASSERT_EQ(leaf.items.size(), 1u);
  // Each child list is empty and the reply is still a full record, so a missing child is not
  // treated as a failed or empty query.
  EXPECT_TRUE(leaf.items[0].bom.empty() && leaf.items[0].docs.empty() && leaf.items[0].sups.empty() &&
              leaf.items[0].files.empty());
  EXPECT_EQ(leaf.items[0].log, "");
  EXPECT_EQ(leaf.items[0].unique_attribute, "");
}

TEST_F(PartQueries, ABomChildWithoutLatestRowEmptiesTheWholeBom) {
  // 9999 has no row in tbl_material, so this line's child cannot be resolved. The two good lines
  // of the same bill are then dropped with it.
  h_.exec("INSERT INTO tbl_bom VALUES (" + std::to_string(P) + ", " + std::to_string(A2) +
          ", 9999, 1, NULL)");
  const auto reply = typed<mx_WRPC_query_mat_sp_version>(
      &work_query::crqw_query_mat_sp_version,
      pack(1360u, token_, std::vector<mx_part_number_version>{{P, A2}, {P, A1}, {P, 77777}}));
  // Three pairs are asked for and two exist; version 77777 is left out without an error.
  ASSERT_EQ(reply.items.size(), 2u);
  for (const auto& m : reply.items) EXPECT_TRUE(m.bom.empty()) << m.version;
  // Added up so that the order of the two records does not matter. The one document belongs to
  // A.2, which also shows that the broken bill leaves the other children alone.
  EXPECT_EQ(reply.items[0].docs.size() + reply.items[1].docs.size(), 1u);
}

TEST_F(PartQueries, BriefRecordsNewestByDefaultOrExactPairs) {
  using items = std::vector<mx_part_number_version>;
  // Without `newest`: served as newest (the versions are ignored).
  auto reply = typed<mx_WRPC_query_mat_brief_info>(&work_query::crqw_query_mat_brief_info,
                                                   pack(1320u, token_, items{{P, 3}, {CHILD, 0}}));
  // The requested versions 3 and 0 exist for neither part. Both still come back, each at the
  // version marked as latest: A.2 for P and A.1 for CHILD.
  ASSERT_EQ(reply.items.size(), 2u);
  for (const auto& b : reply.items) EXPECT_EQ(b.version, b.part_number == P ? A2 : A1);
  // The trailing false is the `newest` field, which turns the versions into exact keys.
  reply = typed<mx_WRPC_query_mat_brief_info>(&work_query::crqw_query_mat_brief_info,
                                              pack(1320u, token_, items{{P, A1}, {P, A1}, {P, 999}}, false));
  // The pair asked for twice comes twice and version 999 matches nothing, so three pairs give two
  // records.
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].version, A1);
  EXPECT_EQ(reply.items[0].modified_time, k_time_text);
  // Nothing found is an empty list, never 33.
  reply = typed<mx_WRPC_query_mat_brief_info>(&work_query::crqw_query_mat_brief_info,
                                              pack(1320u, token_, items{{4242, 0}}));
  EXPECT_TRUE(reply.items.empty());
}

TEST_F(PartQueries, BriefRecordWithBom) {
  // Version 0 asks for the latest row, here A.2 with its two bill lines.
  auto reply = typed<mx_WRPC_query_mat_brief_info_with_bom>(&work_query::crqw_query_mat_brief_info_with_bom,
                                                            pack(1330u, token_, P, 0));
  EXPECT_EQ(reply.item.version, A2);
  EXPECT_EQ(reply.bom.size(), 2u);
  // A given version is taken as it is: A.1 is served although it is not the latest, and its bill
  // is empty because the seeded lines belong to A.2.
  reply = typed<mx_WRPC_query_mat_brief_info_with_bom>(&work_query::crqw_query_mat_brief_info_with_bom,
                                                       pack(1330u, token_, P, A1));
  EXPECT_EQ(reply.item.version, A1);
  EXPECT_TRUE(reply.bom.empty());
  // An unknown number at version 0: an all-empty record and no BOM.
  reply = typed<mx_WRPC_query_mat_brief_info_with_bom>(&work_query::crqw_query_mat_brief_info_with_bom,
                                                       pack(1330u, token_, 4242, 0));
  EXPECT_EQ(reply, mx_WRPC_query_mat_brief_info_with_bom{});
  // The opposite of the case above: a version other than 0 that does not exist is answered with
  // 33, not with an empty record.
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_mat_brief_info_with_bom, pack(1330u, token_, P, 7)),
            status(1330, 33, "No item found for the specified version"));
}

TEST_F(PartQueries, VersionListsModifierListsAndSearches) {
  const auto versions =
      typed<mx_WRPC_query_mat_all_version>(&work_query::crqw_query_mat_all_version, pack(1350u, token_, P));
  EXPECT_EQ(versions.part_number, P);
  // Both versions of P, so the latest mark does not filter this list.
  EXPECT_EQ(versions.items.size(), 2u);

  // Only latest rows, modifier compared exactly, ascending by number.
  material(h_, 1500, A1, true, "for_test_1");
  // Inserted after 1500, so the ascending result below cannot come from insertion order.
  material(h_, 1400, A1, true, "for_test_1");
  material(h_, 1600, A1, false, "for_test_1");
  const auto mine = typed<mx_WRPC_query_mat_base_modifier>(&work_query::crqw_query_mat_base_modifier,
                                                           pack(1370u, token_, std::string("for_test_1")));
  std::vector<long long> numbers;
  for (const auto& b : mine.items) numbers.push_back(b.part_number);
  // P (1001) is in the list because for_test_1 modified its A.2. 1600 has the same modifier but no
  // latest mark, so it is left out.
  EXPECT_EQ(numbers, (std::vector<long long>{P, 1400, 1500}));
  // "%" is an ordinary character here. As a pattern it would match the rows of for_test_1 and give
  // a list instead of 33.
  EXPECT_EQ(
      h_.callStatus(&work_query::crqw_query_mat_base_modifier,
                    pack(1370u, token_, std::string("for_test_%"))),
      status(1370, 33,
             "8122483c_d493_4faa_a942_f7531f551d71:No records were found when query data from tbl_material"));

  struct search_case {
    std::vector<std::string> fields;  // prefix, name, model, key_word
    std::size_t expected;
  };
  // Five latest materials exist by now: P, CHILD, LEAF, 1500 and 1400. An empty field does not
  // restrict the search, and filled fields must all match. "b%t" finds all five, because "Bolt
  // xABy" and "bolt" both contain it regardless of case.
  const std::vector<search_case> searches = {
      {{"", "", "", ""}, 5},     // every latest material
      {{"", "ab", "", ""}, 1},   // case-insensitive substring: "Bolt xABy"
      {{"", "x_b", "", ""}, 1},  // "_" is a wildcard
      {{"", "b%t", "", ""}, 5},  // "%" is a wildcard
      {{"pa", "", "m8", "KW"}, 5}, {{"", "", "nothing", ""}, 0},
  };
  for (const search_case& c : searches) {
    const auto frames = h_.call(&work_query::crqw_query_mat_fuzzy,
                                pack(1480u, token_, c.fields[0], c.fields[1], c.fields[2], c.fields[3]));
    // No match is answered with a status, which does not decode as the typed reply, so this case
    // has to be handled before unpack.
    if (c.expected == 0) {
      EXPECT_EQ(quorvex_test::status_of(frames.at(0)).code, 33u);
      continue;
    }
    EXPECT_EQ(unpack<mx_WRPC_query_mat_fuzzy>(frames.at(0)).items.size(), c.expected) << c.fields[1];
  }
}

TEST_F(PartQueries, DocumentsAndSuppliersTakeTheHighestVersionAsNewest) {
  // A new version with a lower number than the latest: is_latest stays on B.1.
  document(h_, 2002, B1, true, "admin", "'{}'");
  // A2 + 5 is 65006, that is A.6, below B.1 (66001). It is inserted after B.1, so the newest row
  // is not the one inserted last.
  document(h_, 2002, A2 + 5, false, "for_test_3");
  supplier(h_, 3002, B1, true);
  // Its contact differs from the '[]' of B.1, so the contact in the reply tells which of the two
  // rows was read.
  supplier(h_, 3002, A2 + 5, false, "for_test_3", "acme", "'[{\"duty\": \"sales\"}]'");
  // The link names B.1, so the supplier appears only if the children are read for the version that
  // was served.
  h_.exec("INSERT INTO tbl_document_supplier_link VALUES (2002, " + std::to_string(B1) + ", " +
          std::to_string(SUP) + ")");

  const auto docs =
      typed<mx_WRPC_query_doc_newest_version>(&work_query::crqw_query_doc_newest_version,
                                              pack(1490u, token_, std::vector<long long>{2002, DOC, 2002}));
  // Three numbers are asked for, with 2002 twice, and two records come back. Materials differ:
  // there a repeated number gives a repeated record.
  ASSERT_EQ(docs.items.size(), 2u);  // one per number, ascending
  EXPECT_EQ(docs.items[0].part_number, DOC);
  EXPECT_EQ(docs.items[1].version, B1);
  EXPECT_EQ(docs.items[1].unique_attribute, "{}");  // jsonb arrives whole
  EXPECT_EQ(docs.items[1].sups.size(), 1u);
  EXPECT_EQ(docs.items[0].unique_attribute, "");  // NULL

  const auto sups = typed<mx_WRPC_query_sup_newest_version>(
      &work_query::crqw_query_sup_newest_version, pack(1550u, token_, std::vector<long long>{3002}));
  ASSERT_EQ(sups.items.size(), 1u);
  EXPECT_EQ(sups.items[0].version, B1);
  // The contact of B.1; the row of A.6 would have brought the sales entry.
  EXPECT_EQ(sups.items[0].contact, "[]");

  // 1530 lists only documents whose latest row carries the name; 1590 the
  // highest version of each supplier that carries it.
  EXPECT_EQ(
      h_.callStatus(&work_query::crqw_query_doc_base_modifier, pack(1530u, token_, std::string("for_test_3")))
          .code,
      33u);
  // Supplier 3002 is listed at A.6 although B.1 is newer, because the highest version is picked
  // among the rows that carry the name. The document query above finds nothing for the same
  // layout.
  const auto sup_mine = typed<mx_WRPC_query_sup_base_modifier>(
      &work_query::crqw_query_sup_base_modifier, pack(1590u, token_, std::string("for_test_3")));
  ASSERT_EQ(sup_mine.items.size(), 1u);
  EXPECT_EQ(sup_mine.items[0].version, A2 + 5);

  // The brief queries serve newest when `newest` is missing.
  const auto sup_brief = typed<mx_WRPC_query_sup_brief_info>(
      &work_query::crqw_query_sup_brief_info,
      pack(1560u, token_, std::vector<mx_part_number_version>{{3002, 1}}));
  ASSERT_EQ(sup_brief.items.size(), 1u);
  // The requested version 1 does not exist and is ignored.
  EXPECT_EQ(sup_brief.items[0].version, B1);
  // "SP_C" finds "spec": case is ignored and "_" stands for any one character.
  const auto doc_search = typed<mx_WRPC_query_doc_fuzzy>(
      &work_query::crqw_query_doc_fuzzy,
      pack(1540u, token_, std::string(""), std::string("SP_C"), std::string("")));
  // DOC and 2002 count once each, although 2002 has two rows with the same name.
  EXPECT_EQ(doc_search.items.size(), 2u);
  const auto sup_search = typed<mx_WRPC_query_sup_fuzzy>(
      &work_query::crqw_query_sup_fuzzy, pack(1600u, token_, std::string("s"), std::string("")));
  // Again one entry per number: SUP, and 3002 with its two rows.
  EXPECT_EQ(sup_search.items.size(), 2u);
}

// Nothing found: code 33 with the site's text (or the empty typed reply).
TEST_F(PartQueries, NothingFoundAnswers) {
  // 4242 is not among the seeded numbers of any kind, so the same value serves materials,
  // documents and suppliers.
  const std::vector<long long> none{4242};
  const std::vector<mx_part_number_version> no_pair{{4242, 65001}};
  // Keeps the packed header next to the handler, so that queries with different parameters can run
  // through one loop.
  struct none_case {
    px_any_handler handler;
    std::string header;
    mx_executeInfo expected;
  };
  const std::string text = "No records were found when query data from tbl_";
  // The whole status is compared, including the identifier before the text, which differs from
  // site to site. The first case sends an empty list of numbers, which is answered like an unknown
  // number. The version list of materials words its text differently from the others, so it does
  // not use the shared part.
  const std::vector<none_case> cases = {
      {&work_query::crqw_query_mat_newest_version, pack(1300u, token_, std::vector<long long>{}),
       status(1300, 33, "1fdb2f40_c809_4693_b800_4da0e57a2eed:" + text + "material")},
      {&work_query::crqw_query_mat_all_version, pack(1350u, token_, 4242),
       status(1350, 33, "aae2b788_44c1_457f_bd22_ac38b12382f3:No records were found from tbl_material")},
      {&work_query::crqw_query_mat_sp_version, pack(1360u, token_, no_pair),
       status(1360, 33, "60ab2689_1004_4bc5_b316_6b4cdc861d54:" + text + "material")},
      {&work_query::crqw_query_mat_fuzzy, pack(1480u, token_, "zz", "", "", ""),
       status(1480, 33, "c959fc1b_f393_4b01_93e0_875ba725cbfa:" + text + "material")},
      {&work_query::crqw_query_doc_newest_version, pack(1490u, token_, none),
       status(1490, 33, "1b2a6794_4eb4_46b5_bce9_35bbcfd4e496:" + text + "document")},
      {&work_query::crqw_query_doc_all_version, pack(1510u, token_, 4242),
       status(1510, 33, "ca7dd94c_e95c_4387_90d6_2192ed27bdb9:" + text + "document")},
      {&work_query::crqw_query_doc_sp_version, pack(1520u, token_, no_pair),
       status(1520, 33, "a7b56059_dc90_4d6f_9fb3_d65c834f3f6e:" + text + "document")},
      {&work_query::crqw_query_doc_base_modifier, pack(1530u, token_, "nobody"),
       status(1530, 33, "b00848a8_06d6_48b5_8ed8_58957c3f61aa:" + text + "document")},
      {&work_query::crqw_query_doc_fuzzy, pack(1540u, token_, "zz", "", ""),
       status(1540, 33, "99425f94_a20a_47f7_b6f5_6c646eb58c46:" + text + "document")},
      {&work_query::crqw_query_sup_newest_version, pack(1550u, token_, none),
       status(1550, 33, "9d0cae0a_19c9_489b_9f08_38e142d446c9:" + text + "supplier")},
      {&work_query::crqw_query_sup_all_version, pack(1570u, token_, 4242),
       status(1570, 33, "7ec097e2_4d2e_4442_b569_4fe2f3ed9751:" + text + "supplier")},
      {&work_query::crqw_query_sup_sp_version, pack(1580u, token_, no_pair),
       status(1580, 33, "02354b81_3e9c_4865_b002_b2cf56ae6b5f:" + text + "supplier")},
      {&work_query::crqw_query_sup_base_modifier, pack(1590u, token_, "nobody"),
       status(1590, 33, "5e43be5e_4e8b_42fe_832b_887ec727ef9e:" + text + "supplier")},
      {&work_query::crqw_query_sup_fuzzy, pack(1600u, token_, "zz", ""),
       status(1600, 33, "c52dd8ac_f6ae_41d6_93f2_1936e0292eda:" + text + "supplier")},
  };
  for (const none_case& c : cases)
    EXPECT_EQ(h_.callStatus(c.handler, c.header), c.expected) << c.expected.message;
}

// A failed statement -- the handler's own or a nested reader's -- answers
// with its code and text, never with a partial record.
TEST_F(PartQueries, FailedStatementsAnswerTheirSitesCodeAndText) {
  // P at A.2 has every kind of child, so each nested reader has rows to look for and runs its
  // statement.
  const std::vector<long long> p{P};
  const std::vector<mx_part_number_version> pair{{P, A2}};
  // One table is made unreadable, one handler is called, and one code and text are expected. The
  // table may belong to a nested reader and not to the handler's own statement.
  struct failure_case {
    const char* table;  // SELECT revoked on it
    px_any_handler handler;
    std::string header;
    std::uint64_t code;
    std::string text;  // empty: the database's own message
  };
  // The text names the site that failed, not always the refused table: without tbl_file, the
  // reader of tbl_material_file fails. The two tbl_bom cases share one text although their
  // operations differ, since both handlers read the bill at the same site. Three sites answer with
  // 32 and the others with 11, so the code is listed for each case.
  const std::vector<failure_case> cases = {
      {"tbl_material", &work_query::crqw_query_mat_newest_version, pack(1300u, token_, p), 11,
       "62891f33_7936_428f_be9b_acdb6077a033:Failed to query data from tbl_material"},
      {"tbl_material_log", &work_query::crqw_query_mat_newest_version, pack(1300u, token_, p), 11,
       "f4ab9dae_ad84_4259_8e6b_999467aecd03:Failed to query data from tbl_material_log"},
      {"tbl_bom", &work_query::crqw_query_mat_newest_version, pack(1300u, token_, p), 11,
       "be9bc9ea_638f_4614_8a78_1ceedc6da308:Failed to query bom from tbl_bom"},
      {"tbl_material_document_link", &work_query::crqw_query_mat_sp_version, pack(1360u, token_, pair), 11,
       "8639af04_c31b_4b51_a212_e23a226b33ea:Failed to query data from tbl_material_document_link"},
      {"tbl_supplier", &work_query::crqw_query_mat_sp_version, pack(1360u, token_, pair), 11,
       "f62b230c_ea8f_412e_9939_4733fffaef0b:Failed to query data from tbl_supplier"},
      {"tbl_document", &work_query::crqw_query_mat_sp_version, pack(1360u, token_, pair), 11,
       "aaa7fc36_8adc_4d07_97a5_6ef900fe277b:Failed to query data from tbl_document"},
      {"tbl_file", &work_query::crqw_query_mat_newest_version, pack(1300u, token_, p), 11,
       "dbd4751b_d7e4_44a4_80b8_8592e506f852:Failed to query data from tbl_material_file"},
      {"tbl_material", &work_query::crqw_query_mat_brief_info, pack(1320u, token_, pair), 11,
       "00e5221b_a40d_46cd_917b_1c6e9ec45550:Failed to query data from tbl_material"},
      {"tbl_material", &work_query::crqw_query_mat_brief_info_with_bom, pack(1330u, token_, P, A2), 11,
       "adc99dbc_fe28_423c_9d05_e7c8f00a1f06:Failed to query data from sup tbl_material"},
      {"tbl_bom", &work_query::crqw_query_mat_brief_info_with_bom, pack(1330u, token_, P, 0), 11,
       "be9bc9ea_638f_4614_8a78_1ceedc6da308:Failed to query bom from tbl_bom"},
      {"tbl_material", &work_query::crqw_query_mat_all_version, pack(1350u, token_, P), 11, ""},
      {"tbl_material", &work_query::crqw_query_mat_base_modifier, pack(1370u, token_, "admin"), 11,
       "35037923_cc30_449d_9415_a109e5aa3534:Failed to query data from tbl_material"},
      {"tbl_material", &work_query::crqw_query_mat_fuzzy, pack(1480u, token_, "", "", "", ""), 32,
       "b3a2358c_e63b_4157_835c_761e5dc01ad8:The fuzzy query of material part information failed"},
      {"tbl_document", &work_query::crqw_query_doc_brief_info, pack(1500u, token_, pair), 11,
       "42dec1c0_5622_4e25_be2b_c366ae35fcb6:Failed to query data from tbl_document"},
      {"tbl_document", &work_query::crqw_query_doc_all_version, pack(1510u, token_, DOC), 32,
       "becea43b_b430_4068_a58a_71608b723797:Failed to query doc from tbl_document"},
      {"tbl_document_supplier_link", &work_query::crqw_query_doc_newest_version,
       pack(1490u, token_, std::vector<long long>{DOC}), 11,
       "2802a509_e6ad_4842_8bc4_509d186a057c:Failed to query data from tbl_document_supplier_link"},
      {"tbl_document", &work_query::crqw_query_doc_fuzzy, pack(1540u, token_, "", "", ""), 11,
       "410dd22f_5270_4943_bce6_9f30fe2ea5db:Failed to query data from tbl_document"},
      {"tbl_supplier", &work_query::crqw_query_sup_brief_info, pack(1560u, token_, pair), 11,
       "3da3073f_4726_4b78_a390_193038695791:Failed to query data from tbl_supplier"},
      {"tbl_supplier", &work_query::crqw_query_sup_all_version, pack(1570u, token_, SUP), 32,
       "76c0b264_e61b_4d4d_bf35_eba405325eb6:Failed to query sup from tbl_supplier"},
      {"tbl_supplier_log", &work_query::crqw_query_sup_newest_version,
       pack(1550u, token_, std::vector<long long>{SUP}), 11,
       "68c3afe9_4ccc_4006_b395_6ab907d0cd40:Failed to query data from tbl_supplier_log"},
      {"tbl_supplier", &work_query::crqw_query_sup_fuzzy, pack(1600u, token_, "", ""), 11,
       "0ca7c504_16fc_46f9_a912_b81521c531e7:Failed to query data from tbl_supplier"},
  };
  for (const failure_case& c : cases) {
    // Taken before each case, because the log keeps the lines of the cases before it.
    const std::size_t logged_before = h_.logLines("permission denied for table").size();
    // Taking the right away makes the statement fail in the database itself, while the rows stay
    // as they are for the next case.
    h_.exec(std::string("REVOKE SELECT ON ") + c.table + " FROM qv_harness_tenant");
    const mx_executeInfo answer = h_.callStatus(c.handler, c.header);
    // Given back before the next case, or that one could fail at this table instead of its own.
    h_.exec(std::string("GRANT SELECT ON ") + c.table + " TO qv_harness_tenant");
    EXPECT_EQ(answer.code, c.code) << c.table << " " << answer.message;
    // The failure is logged once, with the database's message, where it is answered.
    EXPECT_EQ(h_.logLines("permission denied for table").size(), logged_before + 1) << c.table;
    // True for the version list of materials alone, which passes on the database's message. It is
    // searched for a part of the text, not compared whole.
    if (c.text.empty())
      EXPECT_NE(answer.message.find("permission denied for table tbl_material"), std::string::npos)
          << answer.message;
    else
      EXPECT_EQ(answer.message, c.text) << c.table;
  }
  // Critical lines must come from both text headers, the one for nested readers and the one for
  // the handlers' own queries, so the log shows where each failure was answered.
  EXPECT_FALSE(h_.logLines("C [px_part_read_texts.h:").empty());
  EXPECT_FALSE(h_.logLines("C [px_part_query_texts.h:").empty());
}

TEST_F(PartQueries, ARefusedTokenRunsNoStatement) {
  px_token forged = token_;
  // Flips one bit and leaves the rest of the token as issued, so the refusal rests on its random
  // part.
  forged.random[3] ^= 1;
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_mat_newest_version,
                          pack(1300u, forged, std::vector<long long>{P})),
            status(1300, 8, "incorrect token"));
  // This header holds the operation number and nothing else. A missing token is refused with the
  // same code and text as a wrong one, not with a decoding error.
  EXPECT_EQ(h_.callStatus(&work_query::crqw_query_sup_fuzzy, pack(1600u)),
            status(1600, 8, "incorrect token"));
  // The count covers the whole life of the tenant connection, so it also needs SetUp to prepare
  // nothing there. Code in the seed that prepared a statement would break this check.
  EXPECT_EQ(pgBind::preparedCount(h_.tenantConnection()), 0u);
}

}  // namespace
