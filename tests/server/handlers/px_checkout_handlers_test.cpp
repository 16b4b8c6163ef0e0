// Check-out, undo check-out, new versions and deletion, run in-process the
// way a worker runs them: their refusal tables, the rows they leave, rights,
// and that a failure at the last write leaves the part exactly as before.
#include <gtest/gtest.h>

#include <string>

#include "server/handlers/px_work_checkout.h"
#include "server/handlers/px_work_delete.h"
#include "server/handlers/px_work_new.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;
using quorvex_test::status;

// A version is the character code of its letter times 1000 plus the minor number: 'A' is 65, so
// A.1 is 65 * 1000 + 1 = 65001.
constexpr int A1 = 65001, A2 = 65002, A3 = 65003;

// Holds everything that differs between the part kinds, so that each test body is written once and
// run for all of them. The tests pick reply texts by index, so the order inside the arrays
// matters.
struct kind_case {
  // Also builds table names such as tbl_material_log and serves as the suffix of the test name.
  const char* kind;
  const char* table;
  px_handler checkout, undo, delete_one, delete_all, new_version;
  std::uint64_t checkout_op, undo_op, delete_one_op, delete_all_op, new_version_op;
  // check-out: no row, not newest, checked out, not design, success
  const char* co[5];
  // undo: no row, not newest, checked in, not design, success
  const char* un[5];
  // delete one: no right, not found, success; all: no right, not found, released, success
  const char* del[7];
  const char* new_version_success;
};

// The initialisers are positional and must follow the order of the fields in kind_case. Replies
// are compared whole, so the identifier before the colon is part of the expected text where there
// is one.
const kind_case k_kinds[] = {
    {"material",
     "tbl_material",
     work_checkout::crqw_checkout_mat,
     work_checkout::crqw_undo_checkout_mat,
     work_delete::crqw_delete_mat_sp_version,
     work_delete::crqw_delete_mat_all_version,
     work_new::crqw_new_mat_version,
     900,
     930,
     700,
     710,
     510,
     {"aacc8ddf_9fba_4e13_bf23_ae3376859130:Failed to query data from tbl_material",
      "524c05ee_7fab_4932_9430_b6c9bf2ebecd:The item version being checked out is not up to date",
      "59803d50_375c_420c_9a02_8de461cf417c:The part has been checked out",
      "a2f6c512_5a35_4516_b9e6_c6bed12c1b26:The item was released",
      "1464e96c_af1c_488c_ba78_b28e53c7274a:success to check out mat special version"},
     {"14529675_11c4_42b8_a085_676b473e854d:Failed to query data from tbl_material",
      "3d80145f_3efe_4800_ab92_01f9c31301ff:The item version being checked out is not up to date",
      "563c0d0c_9d7a_4060_b6af_e5c28ebf3db3:The part has been checked in",
      "e4a9a78f_9635_4e63_ab6b_58aa2855c991:The item was released", "success to undo check out mat"},
     {"b719407f_408a_44ea_842b_b4eea134bd0f:Permission denied for this operation",
      "0f0fa1d8_ceca_4b12_aee2_0bd25d7ee4a2:Specified material number is not exist",
      "d6ee8ea9_2356_418f_9cea_b779d69453f7:Succeeded to delete the specified version of the part number",
      "abbe60fe_b86f_4928_9c73_dfa1843e2a55:Insufficient permissions to perform the intended operation",
      "d02748c7_15cb_40fa_938b_f963653dd897:Specified material number is not exist",
      "f8012307_1c15_443a_be35_566e2b7665ae:There are versions in a Released or Prototype status within the "
      "versions of the target code, deletion is not allowed",
      "success to delete mat all version"},
     "Success to create new mat version"},
    {"document",
     "tbl_document",
     work_checkout::crqw_checkout_doc,
     work_checkout::crqw_undo_checkout_doc,
     work_delete::crqw_delete_doc_sp_version,
     work_delete::crqw_delete_doc_all_version,
     work_new::crqw_new_doc_version,
     910,
     940,
     720,
     730,
     530,
     {"111c0894_0d1e_4ce7_8379_f6104b2d554c:Failed to query data from tbl_document:",
      "3e986914_f20b_46be_8282_cb24e6f62411:The item version being checked out is not up to date",
      "a535d535_1e42_4aa8_b9ec_fdb8e96ce7a5:The item has been checked out",
      "0e88b385_7055_4c06_bbe6_1aeeb1842567:The item was released", "success to check out doc"},
     {"aed1eb95_5fd8_4938_8f80_586484d2ef56:Failed to query data from tbl_document",
      "48cd5bc7_4b05_45e8_9cb7_5db7e73d726e:The item version being checked out is not up to date",
      "688a298f_ecac_4dd0_a1ad_71cc798068b7:The part has been checked in",
      "672ee50a_120e_49e1_b64b_586ef94fe224:The item was released", "success to undo check out doc"},
     {"63d12204_223e_43c2_aefd_c7b21d335f74:Insufficient permissions to perform the intended operation",
      "a977d89f_35d9_447c_8c21_b0ef395df374:Specified document number is not exist",
      "26c792e0_fe4e_4200_890f_ad106bb5053c:Succeeded to delete the specified version of the part number",
      "ea1c801d_c8bf_4c37_a4ae_bdae0bd5d6f4:Insufficient permissions to perform the intended operation",
      "bf1f5c27_20f8_4f04_a63d_1ecaff8b04f1:Specified document number is not exist",
      "b402bab3_5789_43a2_8b80_b8748be230bb:There are versions in a Released or Prototype status within the "
      "versions of the target code, deletion is not allowed",
      "success to delete doc all version"},
     "Success to create new doc version"},
    {"supplier",
     "tbl_supplier",
     work_checkout::crqw_checkout_sup,
     work_checkout::crqw_undo_checkout_sup,
     work_delete::crqw_delete_sup_sp_version,
     work_delete::crqw_delete_sup_all_version,
     work_new::crqw_new_sup_version,
     920,
     950,
     740,
     750,
     550,
     {"d197130b_e0a8_4ba4_bf81_cde2bd237303:Failed to query data from tbl_supplier",
      "6401db63_cb73_48ed_a2c7_799c8428edb3:The item version being checked out is not up to date",
      "0173fb57_1d20_4e01_be00_02fc9dc53336:The part has been checked out",
      "416f3797_c17f_495d_abfd_af7e37258c4c:The item was released",
      "bd44360b_cd08_44eb_ad25_ada22bbc5a86:success to check out sup special version"},
     {"3a42e53a_0613_4425_8e5f_be4d7cb05298:Failed to query data from tbl_supplier",
      "9d7fd8ec_5c1f_47bd_b937_628841c4e800:The item version being checked out is not up to date",
      "f0877d69_542d_4199_9487_81b30cb7ddb2:The part has been checked in",
      "a106bd6c_d58d_4665_9e8e_3419d757dea8:The item was released", "success to undo check out sup"},
     {"78151b74_4577_4c04_91db_439c1b051600:Insufficient permissions to perform the intended operation",
      "f98f779b_9d19_46c5_936e_89ea4259cbd0:Specified supplier number is not exist",
      "2be37e5e_252c_45d9_8842_b64094ea01b5:Succeeded to delete the specified version of the part number",
      "f0d2060a_79eb_45d6_ba4f_96759c1b3f5d:Insufficient permissions to perform the intended operation",
      "bc7fc5df_7709_4d3c_9acb_2a300485b6eb:Specified supplier number is not exist",
      "b19db2e5_0380_4fd2_b5e5_e428ecf5607c:There are versions in a Released or Prototype status within the "
      "versions of the target code, deletion is not allowed",
      "success to delete sup all version"},
     "Success to create new sup version"},
};

// Supplies the logged-in users and the helpers that plant rows, call the handlers and read back
// what is left. The helpers take the table, handler and operation number from the current
// parameter.
class ChangeHandlers : public ::testing::TestWithParam<kind_case> {
 protected:
  void SetUp() override {
    QUORVEX_REQUIRE_DATABASE(h.database());
    engineer = h.login("for_test_1", 8);
    other = h.login("for_test_2", 8);
    admin = h.login("admin", 2);
    visitor = h.login("for_test_3", 4);
  }
  const kind_case& k() const { return GetParam(); }
  std::string table() const { return k().table; }

  // A version with one row in each child table of its kind.
  void part(long long pn, int version, char release, char check, const std::string& modifier = "for_test_1",
            bool latest = true) {
    const std::string kind = k().kind;
    // Both head and values stop after a comma, so that each kind can append its own remaining
    // columns. Columns and values must be kept in the same order across the two strings.
    const std::string head =
        "INSERT INTO " + table() +
        " (part_number, prefix, version, template, release_status, check_status, modifier, "
        "is_latest, ";
    const std::string values = std::to_string(pn) + ", 'AB', " + std::to_string(version) + ", '" +
                               (kind == "document"   ? "A"
                                : kind == "supplier" ? "T"
                                                     : "P") +
                               "', '" + release + "', '" + check + "', '" + modifier + "', " +
                               (latest ? "true" : "false") + ", ";
    if (kind == "material")
      h.exec(head + "life_cycle, unit, name, model, product, description, key_word) VALUES (" + values +
             "'A', 1, 'n', 'm', 'p', 'd', 'k')");
    else if (kind == "document")
      h.exec(head + "name, description, key_word) VALUES (" + values + "'n', 'd', 'k')");
    else
      h.exec(head + "name, official_website, address, zip_code, contact) VALUES (" + values +
             "'n', 'w', 'a', 'z', '[]')");
  }
  void children(long long pn, int version) {
    const std::string key = std::to_string(pn) + ", " + std::to_string(version);
    // The same 32-byte hash is used for every file, so ON CONFLICT DO NOTHING lets repeated calls
    // share one row.
    h.exec(
        "INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES "
        "(decode(repeat('ab', 32), 'hex'), 3, 'txt', 'x') ON CONFLICT DO NOTHING");
    // All three kind names are exactly eight letters long, so this is the whole name.
    const std::string prefix = std::string(k().kind).substr(0, 8);
    h.exec("INSERT INTO tbl_" + prefix + "_log VALUES (" + key + ", 'log of " + std::to_string(version) +
           "')");
    h.exec("INSERT INTO tbl_" + prefix + "_file VALUES (" + key +
           ", decode(repeat('ab', 32), 'hex'), 'f', 'txt')");
    // kind is a plain char pointer; without the conversion, == would compare addresses instead of
    // text.
    if (std::string(k().kind) == "material") {
      h.exec("INSERT INTO tbl_bom VALUES (" + key + ", 77, 2.5, '{78}')");
      h.exec("INSERT INTO tbl_material_document_link VALUES (" + key + ", 88)");
      h.exec("INSERT INTO tbl_material_supplier_link VALUES (" + key + ", 99)");
    } else if (std::string(k().kind) == "document") {
      h.exec("INSERT INTO tbl_document_supplier_link VALUES (" + key + ", 99)");
    }
  }
  // Every row of the part and of its children, as text, for before/after.
  std::string dump(long long pn) {
    const std::string n = std::to_string(pn);
    // Casting the whole row to text makes a change in any column visible. The explicit order keeps
    // two dumps comparable, and coalesce turns the null that string_agg gives for no rows into
    // empty text.
    std::string all = h.exec("SELECT coalesce(string_agg(t::text, ';' ORDER BY version), '') FROM " +
                             table() + " t WHERE part_number = " + n);
    const std::string prefix = std::string(k().kind).substr(0, 8);
    all += "|" + h.exec("SELECT coalesce(string_agg(t::text, ';' ORDER BY t::text), '') FROM tbl_" + prefix +
                        "_log t WHERE part_number = " + n);
    all += "|" + h.exec("SELECT coalesce(string_agg(t::text, ';' ORDER BY t::text), '') FROM tbl_" + prefix +
                        "_file t WHERE parent_pn = " + n);
    // Only materials have this fourth section, which is why a dump with no rows has one more bar
    // for them. The link tables to documents and suppliers are not included.
    if (std::string(k().kind) == "material")
      all += "|" + h.exec(
                       "SELECT coalesce(string_agg(t::text, ';' ORDER BY t::text), '') FROM tbl_bom t WHERE "
                       "parent_pn = " +
                       n);
    return all;
  }
  // Gives one short entry per version, such as "65002:DO:for_test_2:t": version, release and check
  // state, modifier, and whether it is the latest.
  std::string rows(long long pn) {
    return h.exec(
        "SELECT coalesce(string_agg(version || ':' || release_status || check_status || ':' || modifier "
        "|| ':' || left(is_latest::text, 1), ',' ORDER BY version), '') FROM " +
        table() + " WHERE part_number = " + std::to_string(pn));
  }
  mx_executeInfo checkout(const px_token& t, long long pn, int version) {
    return h.callStatus(k().checkout, pack(k().checkout_op, t, pn, version));
  }
  mx_executeInfo undo(const px_token& t, long long pn, int version) {
    return h.callStatus(k().undo, pack(k().undo_op, t, pn, version));
  }

  handler_harness h;
  px_token engineer, other, admin, visitor;
};

TEST_P(ChangeHandlers, CheckOutRefusalsInTheirOrder) {
  part(11, A1, 'D', 'I', "for_test_1", false);
  part(11, A2, 'D', 'I');
  part(12, A1, 'D', 'O');
  part(13, A1, 'R', 'I');
  part(14, A1, 'U', 'I');
  part(15, A1, 'P', 'O');  // checked out before released: the check state is tested first
  struct refusal {
    long long pn;
    int version;
    std::uint64_t code;
    // Index into the kind's list of check-out replies.
    int text;
  };
  // Part 10 was never inserted, so it stands for the missing row. Parts 13 and 14 share one
  // refusal because any release state other than 'D' blocks the check-out.
  const refusal cases[] = {{10, A1, 0, 0},  {11, A1, 17, 1}, {12, A1, 19, 2},
                           {13, A1, 18, 3}, {14, A1, 18, 3}, {15, A1, 19, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(checkout(engineer, c.pn, c.version), status(k().checkout_op, c.code, k().co[c.text])) << c.pn;
  // The refused attempts on part 11 must not have added a version or moved the latest mark.
  EXPECT_EQ(rows(11), "65001:DI:for_test_1:f,65002:DI:for_test_1:t");
  // A.2 is the newest version, in state 'D' and checked in, so nothing but the missing right can
  // stop this request.
  EXPECT_EQ(checkout(visitor, 11, A2),
            status(k().checkout_op, 2, "You have no right to perform this operation"));
}

TEST_P(ChangeHandlers, CheckOutCopiesTheVersionWithItsChildrenToTheNextMinor) {
  // The modifier is a different user from the one who checks out, so the test can see that the new
  // row gets the new user and the old row keeps its own.
  part(20, A1, 'D', 'I', "admin");
  children(20, A1);
  EXPECT_EQ(checkout(other, 20, A1), status(k().checkout_op, 1, k().co[4]));
  // The source only loses its latest mark. The copy is the next minor version, 65001 + 1 = 65002,
  // checked out and marked as the latest.
  EXPECT_EQ(rows(20), "65001:DI:admin:f,65002:DO:for_test_2:t");
  const std::string n = "20";
  const std::string prefix = std::string(k().kind).substr(0, 8);
  // The log is the one child that is not copied: the planted text "log of 65001" gives way to a
  // line naming the source version.
  EXPECT_EQ(h.exec("SELECT full_log FROM tbl_" + prefix + "_log WHERE part_number = 20 AND version = 65002"),
            "Checked out from version A.1");
  EXPECT_EQ(
      h.exec("SELECT count(*) FROM tbl_" + prefix + "_file WHERE parent_pn = 20 AND parent_version = 65002"),
      "1");
  if (std::string(k().kind) == "material") {
    // The planted quantity 2.5 reads back from the column with six decimals. The substitute list
    // must be carried over as well.
    EXPECT_EQ(
        h.exec("SELECT child_pn || ':' || quantity || ':' || explicit_substitutes::text FROM tbl_bom WHERE "
               "parent_version = 65002"),
        "77:2.500000:{78}");
    // Joins two counts as text, so "11" means one row in each table and not eleven.
    EXPECT_EQ(h.exec("SELECT count(*) FROM tbl_material_document_link WHERE mat_version = 65002") +
                  h.exec("SELECT count(*) FROM tbl_material_supplier_link WHERE mat_version = 65002"),
              "11");
  }
  // A.999 has no next minor version: refused, nothing changes.
  part(21, 'A' * 1000 + 999, 'D', 'I');
  // The version is 65 * 1000 + 999 = 65999. Adding one would give 66000, which falls into the
  // range of the next letter with the minor number 0.
  const std::string before = dump(21);
  EXPECT_EQ(
      checkout(engineer, 21, 'A' * 1000 + 999),
      status(k().checkout_op, 0,
             "80b27c49_fd62_4937_80d9_450be32e26e9:The version has no next minor version (the maximum is "
             "999)"));
  EXPECT_EQ(dump(21), before);
}

TEST_P(ChangeHandlers, ACheckOutFailingAtItsLastCopyLeavesThePartAsBefore) {
  part(30, A1, 'D', 'I');
  children(30, A1);
  const std::string before = dump(30);
  // Names the table that the handler fills last for each kind. If the copy order changes, this has
  // to follow, or the failure would strike earlier and no longer show that all previous writes are
  // undone.
  const std::string last = std::string(k().kind) == "material"   ? "tbl_material_supplier_link"
                           : std::string(k().kind) == "document" ? "tbl_document_supplier_link"
                                                                 : "tbl_supplier_file";
  // Withdrawing the right makes the database itself reject this one insert while the earlier
  // writes of the check-out succeed.
  h.exec("REVOKE INSERT ON " + last + " FROM qv_harness_tenant");
  const mx_executeInfo reply = checkout(engineer, 30, A1);
  // Restored before any expectation is checked, so that a failed check cannot leave the right
  // withdrawn.
  h.exec("GRANT INSERT ON " + last + " TO qv_harness_tenant");
  EXPECT_EQ(reply.code, 11u) << reply.message;
  EXPECT_NE(reply.message.find(last), std::string::npos) << reply.message;
  // The new version and its copied children must be gone and the source must have its latest mark
  // back, which requires all the writes to form one transaction.
  EXPECT_EQ(dump(30), before);
}

TEST_P(ChangeHandlers, ALatestMarkThatCannotBeClearedIsOneFailureLoggedOnce) {
  part(31, A1, 'D', 'I');
  const std::string before = dump(31);
  // A check-out first has to clear the latest mark of the existing versions, and that needs UPDATE
  // on the part table.
  h.exec("REVOKE UPDATE ON " + table() + " FROM qv_harness_tenant");
  const mx_executeInfo reply = checkout(engineer, 31, A1);
  h.exec("GRANT UPDATE ON " + table() + " TO qv_harness_tenant");
  EXPECT_EQ(reply.code, 11u) << reply.message;
  EXPECT_NE(reply.message.find(":Failed to check out "), std::string::npos) << reply.message;
  EXPECT_EQ(dump(31), before);
  const std::vector<std::string> upkeep = h.logLines("Failed to set part all version to old,ErrMsg:");
  // ASSERT stops the test here if there is no line, because front() on an empty vector is
  // undefined.
  ASSERT_EQ(upkeep.size(), 1u) << h.logs().text();
  EXPECT_NE(upkeep.front().find("permission denied"), std::string::npos) << upkeep.front();
  // The reply does carry this text, but the log must not: the failure is recorded once, where it
  // happened, and not again by the caller.
  EXPECT_TRUE(h.logLines("Failed to check out ").empty()) << h.logs().text();
}

TEST_P(ChangeHandlers, UndoRefusalsAndWhoMayUndo) {
  part(40, A1, 'D', 'I', "for_test_1", false);
  part(40, A2, 'D', 'O');
  part(41, A1, 'D', 'I');
  part(42, A1, 'U', 'O');
  struct refusal {
    long long pn;
    int version;
    std::uint64_t code;
    int text;
  };
  // Part 49 does not exist. The other three share the code 20, so only the text tells whether the
  // version is outdated, already checked in or not in design.
  const refusal cases[] = {{49, A1, 0, 0}, {40, A1, 20, 1}, {41, A1, 20, 2}, {42, A1, 20, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(undo(engineer, c.pn, c.version), status(k().undo_op, c.code, k().un[c.text])) << c.pn;
  // Another engineer may not undo the holder's check-out; an administrator may.
  EXPECT_EQ(undo(other, 40, A2), status(k().undo_op, 2, "You have no right to perform this operation"));
  // Both refusals must come before any change, as the next line confirms from the rows.
  EXPECT_EQ(undo(visitor, 40, A2), status(k().undo_op, 2, "You have no right to perform this operation"));
  EXPECT_EQ(rows(40), "65001:DI:for_test_1:f,65002:DO:for_test_1:t");
  EXPECT_EQ(undo(admin, 40, A2), status(k().undo_op, 1, k().un[4]));
  // Undoing removes the checked-out version and gives the latest mark back to the one before it.
  EXPECT_EQ(rows(40), "65001:DI:for_test_1:t");
  // Undoing a just-created part removes it.
  part(43, A1, 'D', 'O');
  EXPECT_EQ(undo(engineer, 43, A1), status(k().undo_op, 1, k().un[4]));
  EXPECT_EQ(rows(43), "");
}

TEST_P(ChangeHandlers, DeletionNeedsTheAdministratorAndRefusesReleasedParts) {
  part(50, A1, 'D', 'I', "for_test_1", false);
  part(50, A2, 'D', 'I', "for_test_1", false);
  part(50, A3, 'D', 'I');
  const px_token admin_engineer = h.login("for_test_4", 10);
  // Neither login may delete, not even the engineer who is the modifier of these versions.
  for (const px_token* t : {&engineer, &visitor}) {
    EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, *t, 50LL, A3)),
              status(k().delete_one_op, 2, k().del[0]));
    EXPECT_EQ(h.callStatus(k().delete_all, pack(k().delete_all_op, *t, 50LL)),
              status(k().delete_all_op, 2, k().del[3]));
  }
  // 66001 is B.1, which the part does not have. The reply is the one for a missing number.
  EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, admin, 50LL, 66001)),
            status(k().delete_one_op, 33, k().del[1]));
  EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, admin_engineer, 50LL, A3)),
            status(k().delete_one_op, 1, k().del[2]));
  // Removing the newest version moves the latest mark to the highest one left, here from A.3 to
  // A.2.
  EXPECT_EQ(rows(50), "65001:DI:for_test_1:f,65002:DI:for_test_1:t");
  // Removes an older version while A.2 stays, which leaves the part without its first version for
  // the next check.
  EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, admin, 50LL, A1)),
            status(k().delete_one_op, 1, k().del[2]));
  // Without A.1 the part counts as missing for deleting all versions.
  EXPECT_EQ(h.callStatus(k().delete_all, pack(k().delete_all_op, admin, 50LL)),
            status(k().delete_all_op, 33, k().del[4]));

  // The latest repair fails: the version comes back with its children.
  part(53, A1, 'D', 'I', "for_test_1", false);
  part(53, A2, 'D', 'I');
  children(53, A1);
  const std::string before = dump(53);
  // Deleting the row needs no UPDATE right, but setting the latest mark afterwards does. The
  // request therefore fails after the deletion has been carried out.
  h.exec("REVOKE UPDATE ON " + table() + " FROM qv_harness_tenant");
  const mx_executeInfo repair_failed = h.callStatus(k().delete_one, pack(k().delete_one_op, admin, 53LL, A1));
  h.exec("GRANT UPDATE ON " + table() + " TO qv_harness_tenant");
  EXPECT_EQ(repair_failed.code, 11u) << repair_failed.message;
  // The deletion has to be rolled back together with the failed repair, so A.1, its log, its file
  // and its bill of material rows are all present again.
  EXPECT_EQ(dump(53), before);

  // One released version is enough to refuse deleting the whole part, even if it is not the
  // newest. The code 2 is the same as for a missing right, so the text tells them apart.
  part(51, A1, 'R', 'I', "for_test_1", false);
  part(51, A2, 'D', 'I');
  EXPECT_EQ(h.callStatus(k().delete_all, pack(k().delete_all_op, admin, 51LL)),
            status(k().delete_all_op, 2, k().del[5]));
  EXPECT_EQ(rows(51), "65001:RI:for_test_1:f,65002:DI:for_test_1:t");
  // The under-review row of a pending workflow's part stays: the workflow
  // lists the version it started from and could never complete without the
  // row. Once no pending workflow holds it, it is deleted like any version.
  for (const char* result : {"N", "A"}) {
    // Clears what the previous pass left, so that both start from the same rows.
    h.exec("DELETE FROM " + table() + " WHERE part_number = 54");
    part(54, A1, 'D', 'I');
    const std::string workflow = h.exec(
        "INSERT INTO tbl_workflow_record (part_number, workflow_template_id, workflow_template_name, "
        "workflow_template, workflow_name, creator, audit_result) VALUES (1298743594336, 1, 't', '{}', 'w', "
        "'for_test_1', '" +
        std::string(result) + "') RETURNING workflow_id");
    // The workflow lists A.1, the version it started from, whereas the row that must be protected
    // is A.2. The handler has to connect the two through the part number.
    h.exec("INSERT INTO tbl_workflow_affected_" + std::string(k().kind) + " VALUES (" + workflow +
           ", 1298743594336, 54, " + std::to_string(A1) + ")");
    // Clears the old mark first, so that the part never has two latest versions.
    h.exec("UPDATE " + table() + " SET is_latest = false WHERE part_number = 54");
    part(54, A2, 'U', 'I');
    const bool pending = std::string(result) == "N";
    EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, admin, 54LL, A2)).code, pending ? 11u : 1u)
        << result;
    EXPECT_EQ(rows(54), pending ? "65001:DI:for_test_1:f,65002:UI:for_test_1:t" : "65001:DI:for_test_1:t")
        << result;
    // Keeps the first pass's pending workflow from still holding the part in the second.
    h.exec("DELETE FROM tbl_workflow_record WHERE workflow_id = " + workflow);
  }
  part(55, A1, 'D', 'I', "for_test_1", false);
  // The same state 'U' without any workflow: the state alone does not prevent deletion.
  part(55, A2, 'U', 'I');
  EXPECT_EQ(h.callStatus(k().delete_one, pack(k().delete_one_op, admin, 55LL, A2)),
            status(k().delete_one_op, 1, k().del[2]));
  EXPECT_EQ(rows(55), "65001:DI:for_test_1:t");
  part(52, A1, 'D', 'I', "for_test_1", false);
  // The newest version is checked out, which does not stop an administrator from deleting all
  // versions.
  part(52, A2, 'D', 'O');
  children(52, A1);
  EXPECT_EQ(h.callStatus(k().delete_all, pack(k().delete_all_op, admin, 52LL)),
            status(k().delete_all_op, 1, k().del[6]));
  // With every section empty only the separators remain: three bars for a material and two for the
  // other kinds. This shows that the children went together with the versions.
  EXPECT_EQ(dump(52), "||" + std::string(std::string(k().kind) == "material" ? "|" : ""));
}

// The generator makes failures readable by kind. Google Test accepts only letters, digits and
// underscores in such names and needs them to be unique, so a new kind must be named accordingly.
INSTANTIATE_TEST_SUITE_P(EveryPartKind, ChangeHandlers, ::testing::ValuesIn(k_kinds),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
