// Creation's and new version's answers that other suites do not reach: a
// child row refused after the number was allocated (the writer's line, then
// the read-back's), a prefix that gives no part number, and a new version
// whose latest mark or row the database refuses (each kind's line, level and
// reply).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/handlers/px_work_new.h"
#include "server/protocol/px_creation_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;
using quorvex_test::status;

// A digest for which no tbl_file row exists. A file entry that refers to it is refused by the
// database, which happens after the part's number was allocated.
px_BLAKE2bHash unstored_hash() {
  std::array<unsigned char, px_BLAKE2bHash::m_size> bytes{};
  bytes.fill(0xcd);
  return px_BLAKE2bHash(bytes);
}

// One template serves all three record types: contact and life_cycle are set where the type has
// them, and elsewhere the branch is dropped at compile time. The JSON fields get valid empty
// values, so a refusal comes from what the test changed and not from the sample.
template <class Record>
Record sample(const std::string& prefix) {
  Record r;
  r.prefix = prefix;
  r.part_template = decltype(r.part_template){'P'};
  r.unique_attribute = "{}";
  if constexpr (requires { r.contact; }) r.contact = "[]";
  if constexpr (requires { r.life_cycle; }) r.life_cycle = px_part_life_cycle{'A'};
  return r;
}

// Builds a creation request. With unstored_file set, the record names one file whose digest the
// store does not know, so the part itself is valid and its child row is what fails.
template <class Record>
std::string request(std::uint64_t op, const px_token& token, const std::string& prefix, bool unstored_file) {
  Record r = sample<Record>(prefix);
  if (unstored_file) {
    r.files.resize(1);
    r.files[0].original_name = "a";
    r.files[0].extend_name = "pdf";
    r.files[0].hash = unstored_hash();
  }
  return pack(op, token, std::string("ignored"), r);
}

// What one kind of part needs to run through the shared test bodies: how to call it and the exact
// texts it logs and answers. Each text belongs to one site, so a mix-up between kinds shows as a
// mismatch.
struct kind_case {
  const char* table;
  px_handler create;
  std::uint64_t op;
  std::function<std::string(const px_token&, const std::string& prefix, bool unstored_file)> request;
  const char* file_line;      // the file writer's log text before its "->"
  const char* read_back_log;  // after the line's source location
  const char* read_back;
};

// Each operation number stands twice, as the op field and inside the lambda's request. They must
// agree, because the expected status is built from op while the handler sees the number in the
// request.
const kind_case k_kinds[] = {
    {"tbl_material", work_new::crqw_new_mat, 500,
     [](const px_token& t, const std::string& p, bool f) { return request<mx_mat_all_info>(500, t, p, f); },
     "af565e7e_3868_46a9_85b5_cd50c1178378:Failed to insert data into tbl_material_file->",
     "] b0a6e9bc_d39c_48b7_bede_6bf7c96b6308:Failed to query data from tbl_material",
     "52b40867_4d3e_4bd2_b033_8546a5933b7f:Failed to query data from tbl_material"},
    {"tbl_document", work_new::crqw_new_doc, 520,
     [](const px_token& t, const std::string& p, bool f) { return request<mx_doc_all_info>(520, t, p, f); },
     "17e54e4c_7079_4127_9de6_292c078de26f:Failed to insert data into tbl_document_file->",
     "] f45d78c1_8c68_46c7_a67f_78839daefd9a:Failed to query data from tbl_document",
     "c8cbb71b_54ab_4ad0_9463_07070724cb7b:Failed to query data from tbl_document"},
    {"tbl_supplier", work_new::crqw_new_sup, 540,
     [](const px_token& t, const std::string& p, bool f) { return request<mx_sup_all_info>(540, t, p, f); },
     "1b2a38e2_7fc7_4b23_8037_a2a40d0e9db3:Failed to insert data into tbl_supplier_file->",
     "] c1bda096_66be_4fe1_9dba_9443091e60ab:Failed to query data from tbl_supplier",
     "cf15cd50_333f_41f6_b71d_e5d3608fceb7:Failed to query data from tbl_supplier"},
};

class Creation : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h.database());
    engineer = h.login("for_test_1", 8);
  }
  // The count comes back as text, hence the comparisons with "0" and "1". The table name is pasted
  // into the statement, so pass constants.
  std::string rows(const char* table) { return h.exec(std::string("SELECT count(*) FROM ") + table); }
  handler_harness h;
  px_token engineer;
};

// The refused file aborts the transaction: nothing of the part is stored,
// and the log reads the writer's line first, then the read-back's, once each.
TEST_F(Creation, AChildRowRefusedAfterTheAllocationLogsTheWriterThenTheReadBack) {
  for (const kind_case& k : k_kinds) {
    // The log grows over the whole loop. Remembering its length lets each kind be checked on the
    // lines it added itself.
    const auto before = h.logs().lines().size();
    // The reply is the read-back's text, not the writer's: the refused child row aborted the
    // transaction, so the query that follows it fails too, and that failure is the one answered.
    EXPECT_EQ(h.callStatus(k.create, k.request(engineer, "AB", true)), status(k.op, 11, k.read_back))
        << k.table;
    EXPECT_EQ(rows(k.table), "0") << k.table;
    const std::vector<std::string> all = h.logs().lines();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    // Exactly two lines, and an assertion that stops the test, because both are indexed below.
    ASSERT_EQ(lines.size(), 2u) << h.logs().text();
    // "<level> [<source location>] <text>"
    EXPECT_EQ(lines[0].rfind("C [", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(std::string("] ") + k.file_line + "ERROR:"), std::string::npos) << lines[0];
    // The writer's own text cannot satisfy this search: "tbl_material_file" and its counterparts
    // do not contain "tbl_file" as a run of characters.
    EXPECT_NE(lines[0].find("tbl_file"), std::string::npos) << lines[0];  // the database's message
    EXPECT_EQ(lines[1].rfind("C [", 0), 0u) << lines[1];
    const std::string read_back_line = std::string(k.read_back_log) + "\n";
    // Compares the end of the line. min keeps the start from wrapping below zero: a line of 200
    // characters against an expected 90 starts at 110, and a line of 40 starts at 0 and is
    // compared whole.
    EXPECT_EQ(lines[1].substr(lines[1].size() - std::min(lines[1].size(), read_back_line.size())),
              read_back_line);
  }
}

// A prefix the part-number type cannot hold is refused with its message;
// nothing is stored or logged, and the transaction is left clean for the
// next creation.
TEST_F(Creation, APrefixWithoutANumberIsRefusedWithTheNumberTypesMessage) {
  constexpr std::string_view fixed = "ba015ae2_17a9_4410_8868_7cf56d2bcd68:The prefix gives no part number: ";
  for (const kind_case& k : k_kinds) {
    // Both prefixes fail: three lowercase letters, and nine capitals.
    for (const char* prefix : {"mat", "ABCDEFGHJ"}) {
      const mx_executeInfo answer = h.callStatus(k.create, k.request(engineer, prefix, false));
      EXPECT_EQ(answer.code, 0u) << k.table << " " << prefix;
      // rfind with position 0 tests whether the message starts with the fixed text. The check
      // after it asks for something behind that text, the number type's own message, without
      // pinning its words.
      EXPECT_EQ(answer.message.rfind(fixed, 0), 0u) << answer.message;
      EXPECT_GT(answer.message.size(), fixed.size()) << answer.message;
    }
    EXPECT_EQ(rows(k.table), "0") << k.table;
  }
  EXPECT_TRUE(h.logs().lines().empty()) << h.logs().text();
  for (const kind_case& k : k_kinds) {
    // Follows six refusals on the same session. The reply is not looked at; the row count shows
    // that the creation went through, which it could not do in a transaction left aborted.
    h.call(k.create, k.request(engineer, "AB", false));
    EXPECT_EQ(rows(k.table), "1") << k.table;
  }
}

// A new version stored whole by the client, under number 4242 at A.1.
template <class Record>
std::string new_version_request(std::uint64_t op, const px_token& token, bool json_refused) {
  // Version 65001 is A.1, that is 65 ('A') times 1000 plus 1. With json_refused set,
  // unique_attribute is no valid JSON, so marking the older versions succeeds and the INSERT after
  // it is refused.
  Record r = sample<Record>("NV");
  r.part_number = 4242;
  r.version = 65001;
  r.release_status = px_part_release_status::DESIGN;
  r.check_status = px_part_check_status::CHECKED_IN;
  if (json_refused) r.unique_attribute = "not json";
  return pack(op, token, r);
}

// Covers two failures in the order the handler meets them: setting older versions to old, answered
// with code 0, and inserting the new row, answered with code 11.
struct new_version_case {
  const char* table;
  px_handler new_version;
  std::uint64_t op;
  std::function<std::string(const px_token&, bool json_refused)> request;
  const char* to_old_log;     // at error level
  const char* to_old;         // code 0
  const char* insert_log;     // at critical level, before the database's message
  const char* insert_failed;  // code 11
};

// The texts are compared as they stand, including the two spaces in "set  all". Material and
// document answer a refused insert with "Unknown error", the supplier with a text of its own, so
// the kinds cannot share one expected reply.
const new_version_case k_new_versions[] = {
    {"tbl_material", work_new::crqw_new_mat_version, 510,
     [](const px_token& t, bool j) { return new_version_request<mx_mat_all_info>(510, t, j); },
     "c4ca666b_b7b3_4e81_ba00_e51bd9d41157:Failed to set  all version of the part to old",
     "0c3ffdef_18bd_4487_a664_b7693a73573a:Failed to set  all version of the part to old",
     "e2bf5616_92d4_4531_96a9_3549333769b6:Failed to insert data into tbl_material->", "Unknown error"},
    {"tbl_document", work_new::crqw_new_doc_version, 530,
     [](const px_token& t, bool j) { return new_version_request<mx_doc_all_info>(530, t, j); },
     "d77f59c7_dd84_4574_bf09_94c037068535:Failed to set  all version of the part to old",
     "7a3d5025_e207_440d_baa3_718029c13d96:Failed to set  all version of the part to old",
     "86d889aa_f84c_4faf_b070_66d1a33c559d:Failed to insert data into tbl_document->", "Unknown error"},
    {"tbl_supplier", work_new::crqw_new_sup_version, 550,
     [](const px_token& t, bool j) { return new_version_request<mx_sup_all_info>(550, t, j); },
     "67a3339d_7b74_45ef_80fd_4cb4fa16c763:Failed to set  all version of the part to old",
     "3c29fa30_0661_459c_849b_83e010502c03:Failed to set  all version of the part to old",
     "55f19b71_b336_43da_ad52_46e2a6f4c0af:Failed to insert data into tbl_supplier->",
     "6efb25b3_9cea_43ca_a352_c44e0079ada5:Failed to insert data into tbl_supplier"},
};

TEST_F(Creation, ANewVersionAnswersARefusedMarkOrRowWithItsKindsLineLevelAndReply) {
  // Matches the level at the start of the line and the text right after the source location. It
  // searches the whole log, which works because each kind's text has its own leading identifier.
  const auto has_line = [this](const std::string& level, const std::string& text) {
    for (const std::string& line : h.logs().lines())
      if (line.rfind(level + " [", 0) == 0 && line.find("] " + text) != std::string::npos) return true;
    return false;
  };
  for (const new_version_case& k : k_new_versions) {
    // PostgreSQL checks the UPDATE right even when no row would match, so the mark fails although
    // the table holds no version of 4242.
    h.exec(std::string("REVOKE UPDATE ON ") + k.table + " FROM qv_harness_tenant");
    const mx_executeInfo to_old = h.callStatus(k.new_version, k.request(engineer, false));
    // Given back before the next request, which must get past the mark to reach its INSERT.
    h.exec(std::string("GRANT UPDATE ON ") + k.table + " TO qv_harness_tenant");
    EXPECT_EQ(to_old, status(k.op, 0, k.to_old)) << k.table;
    // The newline ends the expected text, so this line carries no database message, unlike the
    // critical line checked below.
    EXPECT_TRUE(has_line("E", std::string(k.to_old_log) + "\n")) << h.logs().text();

    EXPECT_EQ(h.callStatus(k.new_version, k.request(engineer, true)), status(k.op, 11, k.insert_failed))
        << k.table;
    EXPECT_TRUE(has_line("C", std::string(k.insert_log) + "ERROR:  invalid input syntax for type json"))
        << h.logs().text();
    // Still empty after both failures: neither request left a row behind.
    EXPECT_EQ(rows(k.table), "0") << k.table;
  }
}

}  // namespace
