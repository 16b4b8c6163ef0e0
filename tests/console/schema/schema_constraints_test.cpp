// Checks, keys, foreign keys, defaults and cascades of the schema, each as a
// table of statements and the SQLSTATE the database must answer.
#include <gtest/gtest.h>

#include <string>

#include "tests/console/schema/initialised_database.h"

namespace {

// Runs SQL statements against the initialised schema and compares the SQLSTATE of each with the
// expected one, where an empty string stands for success. Small builders produce INSERT statements
// that are valid except for the value under test, so a refusal points at one rule. SetUp stores
// one file, one material, one document, one supplier and one workflow for the cases to refer to.
// Cases within a list run in order and accepted rows stay, so later cases may rely on earlier
// ones. The last two tests cover what a delete takes along and what blocks it.
struct statement_case {
  std::string sql;
  std::string sqlstate;  // empty: must succeed
};

// A complete SQL literal with quotes and cast, to be spliced in as it is. SetUp stores a file
// under this hash, so references to it satisfy the foreign key and storing it again breaks the
// unique key.
constexpr const char* k_hash = "'\\x0000000000000000000000000000000000000000000000000000000000000001'::bytea";
// Well formed but not stored by SetUp, so a reference to it fails on the foreign key and not on
// the length check.
constexpr const char* k_other_hash =
    "'\\x00000000000000000000000000000000000000000000000000000000000000ff'::bytea";

// The string arguments are spliced in as SQL text, so callers bring their own quotes and may pass
// NULL or DEFAULT. is_latest is false unless asked for, which keeps these rows clear of the
// one-latest rule while other rules are tested.
std::string material(long long pn, int version, const std::string& tmpl, const std::string& release,
                     const std::string& check, const std::string& life_cycle, const std::string& rank = "'O'",
                     const std::string& modifier = "'admin'", const std::string& is_latest = "false") {
  return "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
         "modifier,"
         " life_cycle, preferred_rank, unit, name, model, product, description, key_word, is_latest) VALUES "
         "(" +
         std::to_string(pn) + ", 'P', " + std::to_string(version) + ", " + tmpl + ", " + release + ", " +
         check + ", " + modifier + ", " + life_cycle + ", " + rank + ", 1, 'n', 'm', 'p', 'd', 'k', " +
         is_latest + ")";
}

// Only the template varies; the status letters and the modifier are fixed to accepted values, so a
// refusal comes from the template.
std::string document(long long pn, int version, const std::string& tmpl) {
  return "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
         "modifier,"
         " name, description, key_word, is_latest) VALUES (" +
         std::to_string(pn) + ", 'D', " + std::to_string(version) + ", " + tmpl +
         ", 'D', 'I', 'admin', 'n', 'd', 'k', false)";
}

// The contact column receives a JSON array with one object; the remaining columns are fixed to
// accepted values.
std::string supplier(long long pn, int version, const std::string& tmpl) {
  return "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
         "modifier,"
         " name, official_website, address, zip_code, contact, is_latest) VALUES (" +
         std::to_string(pn) + ", 'S', " + std::to_string(version) + ", " + tmpl +
         ", 'D', 'I', 'admin', 'n', 'w', 'a', 'z', '[{\"duty\":\"d\",\"contact\":\"c\",\"phone\":\"p\"}]', "
         "false)";
}

// The parent is always material 100 from SetUp. The child is any number, as no part has to exist
// for it, while a parent version other than 65001 breaks the foreign key.
std::string bom(long long child, const std::string& quantity, const std::string& substitutes,
                int parent_version = 65001) {
  return "INSERT INTO tbl_bom (parent_pn, parent_version, child_pn, quantity, explicit_substitutes) VALUES "
         "(100, " +
         std::to_string(parent_version) + ", " + std::to_string(child) + ", " + quantity + ", " +
         substitutes + ")";
}

// The part number is passed as text so that a case can write NULL, which the unique key on part
// and version leaves out.
std::string cad_item(const std::string& name, int version, const std::string& pn,
                     const std::string& file_type, const std::string& cad_type, const std::string& machining,
                     const std::string& is_latest) {
  return "INSERT INTO tbl_cad_item (file_name, file_version, part_number, release_status, check_status, "
         "file_type,"
         " cad_type, attr_name, attr_material, attr_surface_finish, attr_weight, machining_type, is_latest, "
         "modifier)"
         " VALUES ('" +
         name + "', " + std::to_string(version) + ", " + pn + ", 'D', 'I', " + file_type + ", " + cad_type +
         ", 'bracket', 'steel', 'none', 1.5, " + machining + ", " + is_latest + ", 'someone')";
}

// Result and time are separate arguments because the check ties them together: N goes with no
// time, a decided result needs one.
std::string node(long long workflow, int node_id, const std::string& result, const std::string& audit_time) {
  return "INSERT INTO tbl_node_audit (workflow_id, node_id, node_name, node_description, node_executor,"
         " audit_result, audit_time) VALUES (" +
         std::to_string(workflow) + ", " + std::to_string(node_id) + ", 'n', 'd', 'admin', " + result + ", " +
         audit_time + ")";
}

class SchemaConstraints : public quorvex_test::initialised_database_test {
 protected:
  void SetUp() override {
    initialised_database_test::SetUp();
    // An ASSERT or skip in the base SetUp only leaves that function, so control still arrives
    // here. Without this return the inserts below would run on a database that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // The only stored file, which the delete test later counts on.
    exec(std::string("INSERT INTO tbl_file (BLAKE2b, file_size, extend_name, mount_location) VALUES (") +
         k_hash + ", 10, 'txt', '/store')");
    insert_part("material", 100, 65001);
    insert_part("document", 200, 65001);
    insert_part("supplier", 300, 65001);
    // The generated id is kept, since tests need it for references and add 1000 to it to name a
    // workflow that does not exist.
    workflow_ = insert_workflow(1298743594336);
  }

  // Uses EXPECT, so a wrong answer does not end the list. The statement and the server's message
  // are printed because the cases have no names.
  void expect_all(const std::vector<statement_case>& cases) {
    for (const auto& c : cases) {
      const auto outcome = attempt(c.sql);
      EXPECT_EQ(outcome.sqlstate, c.sqlstate) << c.sql << "\n" << outcome.message;
    }
  }

  long long workflow_ = 0;
};

// 23514 is PostgreSQL's check violation. Most refused rows differ from an accepted one in a single
// value.
TEST_F(SchemaConstraints, ChecksRefuseLettersAndValuesOutsideTheirLists) {
  const std::string w = std::to_string(workflow_);
  // Some rules need two columns. Material 107 is refused for status R in life cycle D, while 108
  // passes with P. BOM child 5 may not list itself in {7, 5}, child 6 may have {7, 8}, and an
  // empty list is refused where NULL is fine. Node id 999 falls below the lowest accepted id,
  // 1000. The final case selects its baseline id from the row inserted just before; without that
  // row it would insert nothing and succeed.
  expect_all({
      // Material letters and the released-in-development rule.
      {material(101, 65001, "'P'", "'R'", "'I'", "'A'"), ""},
      {material(102, 65001, "'Z'", "'D'", "'I'", "'A'"), "23514"},
      {material(103, 65001, "'P'", "'X'", "'I'", "'A'"), "23514"},
      {material(104, 65001, "'P'", "'D'", "'X'", "'A'"), "23514"},
      {material(105, 65001, "'P'", "'D'", "'I'", "'Z'"), "23514"},
      {material(106, 65001, "'P'", "'D'", "'I'", "'A'", "'X'"), "23514"},
      {material(107, 65001, "'M'", "'R'", "'I'", "'D'"), "23514"},
      {material(108, 65001, "'M'", "'P'", "'I'", "'D'"), ""},
      {material(109, 65001, "'E'", "'U'", "'O'", "'S'", "'F'"), ""},
      // Document templates: 25 letters, lower-case a and b included.
      {document(201, 65001, "'a'"), ""},
      {document(202, 65001, "'b'"), ""},
      {document(203, 65001, "'Y'"), ""},
      {document(204, 65001, "'I'"), "23514"},
      {document(205, 65001, "'O'"), "23514"},
      {document(206, 65001, "'Z'"), "23514"},
      {document(207, 65001, "'c'"), "23514"},
      {supplier(301, 65001, "'C'"), ""},
      {supplier(302, 65001, "'X'"), "23514"},
      // BOM quantity and substitutes.
      {bom(1, "0.000001", "NULL"), ""},
      {bom(2, "0", "NULL"), "23514"},
      {bom(3, "-1", "NULL"), "23514"},
      {bom(4, "1", "'{}'"), "23514"},
      {bom(5, "1", "'{7, 5}'"), "23514"},
      {bom(6, "1", "'{7, 8}'"), ""},
      // Hash lengths.
      {"INSERT INTO tbl_file (BLAKE2b, file_size, mount_location) VALUES ('\\x00'::bytea, 1, '/s')", "23514"},
      {std::string("INSERT INTO tbl_file (BLAKE2b, file_size, mount_location) VALUES (") + k_hash +
           " || '\\x00'::bytea, 1, '/s')",
       "23514"},
      {"INSERT INTO tbl_material_file VALUES (100, 65001, '\\x00'::bytea, 'a.txt', 'txt')", "23514"},
      // Node audit states.
      {node(workflow_, 999, "'N'", "NULL"), "23514"},
      {node(workflow_, 1000, "'N'", "NULL"), ""},
      {node(workflow_, 1001, "'P'", "NULL"), "23514"},
      {node(workflow_, 1002, "'N'", "now()"), "23514"},
      {node(workflow_, 1003, "'X'", "now()"), "23514"},
      {node(workflow_, 1004, "'A'", "now()"), ""},
      {"UPDATE tbl_workflow_record SET audit_result = 'X' WHERE workflow_id = " + w, "23514"},
      // CAD letters and quantities.
      {cad_item("c1", 1, "NULL", "'P'", "'A'", "'Y'", "true"), ""},
      {cad_item("c2", 1, "NULL", "'X'", "'A'", "'Y'", "true"), "23514"},
      {cad_item("c3", 1, "NULL", "'P'", "'C'", "'Y'", "true"), "23514"},
      {cad_item("c4", 1, "NULL", "'P'", "'A'", "'C'", "true"), "23514"},
      {"INSERT INTO tbl_baseline (baseline_name) VALUES ('b1')", ""},
      {"INSERT INTO tbl_baseline_item (baseline_id, part_number, version, item_type)"
       " SELECT id, 1, 1, 'X' FROM tbl_baseline",
       "23514"},
  });
}

// 23505 is PostgreSQL's unique violation.
TEST_F(SchemaConstraints, UniqueKeysAndPartialIndexes) {
  // Order matters, as most refusals need the accepted row before them. With d1 version 1 stored
  // for part 5, the same name and version fails even without a part number, version 2 fails as a
  // second latest, and d2 fails for part 5 in version 1. d3 and d4 both pass, because rows with a
  // NULL part number do not collide with each other.
  expect_all({
      {std::string("INSERT INTO tbl_file (BLAKE2b, file_size, mount_location) VALUES (") + k_hash +
           ", 1, '/s')",
       "23505"},
      {bom(9, "1", "NULL"), ""},
      {bom(9, "2", "NULL"), "23505"},
      {node(workflow_, 2000, "'N'", "NULL"), ""},
      {node(workflow_, 2000, "'N'", "NULL"), "23505"},
      {cad_item("d1", 1, "5", "'P'", "'A'", "'Y'", "true"), ""},
      {cad_item("d1", 1, "NULL", "'P'", "'A'", "'Y'", "false"), "23505"},  // uq_file_key
      {cad_item("d1", 2, "NULL", "'P'", "'A'", "'Y'", "true"), "23505"},   // uq_latest
      {cad_item("d2", 1, "5", "'P'", "'A'", "'Y'", "true"), "23505"},      // uq_part_version_not_null
      {cad_item("d3", 1, "NULL", "'P'", "'A'", "'Y'", "true"), ""},
      {cad_item("d4", 1, "NULL", "'P'", "'A'", "'Y'", "true"), ""},
      {"INSERT INTO tbl_baseline (baseline_name) VALUES ('same'), ('same')", "23505"},
      {"INSERT INTO tbl_employee (user_id, password_hash, name, position) VALUES ('admin', 'h', 'n', 'p')",
       "23505"},
  });
  // The latest and under-review rules hold for every kind of part (each
  // fixture part already has a latest design version 65001).
  for (const std::string kind : {"material", "document", "supplier"}) {
    // The part numbers SetUp inserted for each kind.
    const long long pn = kind == "material" ? 100 : kind == "document" ? 200 : 300;
    // Sent as not latest, so that only the repeated version can be the cause.
    EXPECT_EQ(attempt(part_row_sql(kind, pn, 65001, false)).sqlstate, "23505")
        << kind << ": repeated version";
    // A new version number this time, leaving the latest mark as the only conflict.
    EXPECT_EQ(attempt(part_row_sql(kind, pn, 65002, true)).sqlstate, "23505") << kind << ": second latest";
    // The first version under review is accepted and stays, which is what makes 65004 fail next.
    EXPECT_EQ(attempt(part_row_sql(kind, pn, 65003, false, 'U')).sqlstate, "") << kind;
    EXPECT_EQ(attempt(part_row_sql(kind, pn, 65004, false, 'U')).sqlstate, "23505") << kind << ": second U";
    // The limit applies to status U alone; a further version with another status is accepted
    // beside it.
    EXPECT_EQ(attempt(part_row_sql(kind, pn, 65005, false, 'P')).sqlstate, "") << kind;
    // The one-latest rule counts per part number, so the neighbouring number may have its own
    // latest version.
    EXPECT_EQ(attempt(part_row_sql(kind, pn + 1, 65001, true)).sqlstate, "") << kind << ": other part number";
  }
}

// 23503 is PostgreSQL's foreign key violation, raised both for a reference to a missing row and
// for deleting a row still referred to.
TEST_F(SchemaConstraints, ForeignKeys) {
  const std::string w = std::to_string(workflow_);
  // The missing targets are the user 'nobody', version 65009, the unstored hash and the workflow
  // id plus 1000. Each delete at the end follows an insert that creates the reference which blocks
  // it, so those pairs must stay together and in order.
  expect_all({
      {material(110, 65001, "'P'", "'D'", "'I'", "'A'", "'O'", "'nobody'"), "23503"},
      {std::string("INSERT INTO tbl_material_file VALUES (100, 65001, ") + k_other_hash + ", 'a.txt', 'txt')",
       "23503"},
      {std::string("INSERT INTO tbl_document_file VALUES (200, 65009, ") + k_hash + ", 'a.txt', 'txt')",
       "23503"},
      {bom(1, "1", "NULL", 65009), "23503"},
      {"INSERT INTO tbl_material_log VALUES (100, 65009, 'log')", "23503"},
      {"INSERT INTO tbl_supplier_log VALUES (300, 65009, 'log')", "23503"},
      {"INSERT INTO tbl_material_document_link VALUES (100, 65009, 200)", "23503"},
      {"INSERT INTO tbl_material_supplier_link VALUES (100, 65001, 99999)", ""},  // linked number is free
      {"INSERT INTO tbl_document_supplier_link VALUES (200, 65009, 300)", "23503"},
      {node(workflow_ + 1000, 1000, "'N'", "NULL"), "23503"},
      {"INSERT INTO tbl_notification (workflow_id, user_id) VALUES (" + std::to_string(workflow_ + 1000) +
           ", 'a')",
       "23503"},
      {std::string("INSERT INTO tbl_workflow_file VALUES (") + w + ", " + k_other_hash + ", 'a', 'b')",
       "23503"},
      {"INSERT INTO tbl_cad_bom VALUES (1, 2, 1)", "23503"},
      // A stored file that a part names cannot be deleted.
      {std::string("INSERT INTO tbl_material_file VALUES (100, 65001, ") + k_hash + ", 'a.txt', 'txt')", ""},
      {"DELETE FROM tbl_file", "23503"},
      // A workflow that a notification names cannot be deleted.
      {"INSERT INTO tbl_notification (workflow_id, user_id) VALUES (" + w + ", 'admin')", ""},
      {"DELETE FROM tbl_workflow_record WHERE workflow_id = " + w, "23503"},
  });
}

TEST_F(SchemaConstraints, DefaultsAndColumnLimits) {
  exec("INSERT INTO tbl_employee (user_id, password_hash, name, position) VALUES ('new', 'h', 'n', 'p')");
  EXPECT_EQ(scalar("SELECT role || ' ' || account_status FROM tbl_employee WHERE user_id = 'new'"), "4 true");
  exec(material(120, 65001, "'P'", "'D'", "'I'", "'A'"));
  // Leaves out the rank, both latest marks and the modified time, so the values read back below
  // are the column defaults.
  exec(
      "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier,"
      " life_cycle, unit, name, model, product, description, key_word) VALUES"
      " (121, 'P', 65001, 'P', 'D', 'I', 'admin', 'A', 1, 'n', 'm', 'p', 'd', 'k')");
  // Inside || a boolean is written as true or false, whereas a boolean selected alone comes back
  // as t or f. The comparison with now() holds only within the transaction that inserted the row.
  EXPECT_EQ(scalar("SELECT preferred_rank || ' ' || is_latest || ' ' || is_released_latest ||"
                   " ' ' || (modified_time = now()) FROM tbl_material WHERE part_number = 121"),
            "O true false true");
  // Needs no WHERE, as SetUp's workflow is the only record.
  EXPECT_EQ(scalar("SELECT audit_result || ' ' || (completion_time IS NULL) FROM tbl_workflow_record"),
            "N true");
  // DEFAULT is spliced in as a keyword, so the column falls back to its own default.
  exec(node(workflow_, 1000, "DEFAULT", "NULL"));
  EXPECT_EQ(scalar("SELECT audit_result FROM tbl_node_audit"), "N");
  exec("INSERT INTO tbl_notification (workflow_id, user_id) VALUES (" + std::to_string(workflow_) +
       ", 'admin')");
  EXPECT_EQ(scalar("SELECT is_read || ' ' || (read_time IS NULL) FROM tbl_notification"), "false true");
  exec("INSERT INTO tbl_baseline (baseline_name) VALUES ('b')");
  // A plain insert starts as draft; only baselines made by the database function were seen as
  // active.
  EXPECT_EQ(scalar("SELECT status || ' ' || creator FROM tbl_baseline"), "draft AUTO");
  exec(cad_item("e1", 1, "NULL", "'P'", "'A'", "DEFAULT", "DEFAULT"));
  EXPECT_EQ(scalar("SELECT machining_type || ' ' || is_latest FROM tbl_cad_item"), "Y true");

  // 2147483647 is the largest value of a 4-byte integer, and one more gives 22003, out of range.
  // 23502 is a NOT NULL violation: the extension may be missing in tbl_file but not in
  // tbl_material_file.
  expect_all({
      {"INSERT INTO tbl_file (BLAKE2b, file_size, mount_location) VALUES (" + std::string(k_other_hash) +
           ", 2147483647, '/s')",
       ""},  // no extension is fine in tbl_file
      {"INSERT INTO tbl_file (BLAKE2b, file_size, mount_location) VALUES ('\\x" + std::string(64, 'a') +
           "'::bytea, 2147483648, '/s')",
       "22003"},
      {std::string("INSERT INTO tbl_material_file VALUES (100, 65001, ") + k_hash + ", 'a', NULL)", "23502"},
  });
}

TEST_F(SchemaConstraints, DeletingAVersionTakesItsDependentRowsButNoStoredFile) {
  // Two log rows for the same version are accepted, so the log has no key on the version.
  exec("INSERT INTO tbl_material_log VALUES (100, 65001, 'first'), (100, 65001, 'second')");
  exec(std::string("INSERT INTO tbl_material_file VALUES (100, 65001, ") + k_hash + ", 'a.txt', 'txt')");
  exec(bom(7, "1", "NULL"));
  exec("INSERT INTO tbl_material_document_link VALUES (100, 65001, 200)");
  exec("INSERT INTO tbl_material_supplier_link VALUES (100, 65001, 300)");
  // This link hangs on the document version, so it goes with the second delete and not with the
  // material.
  exec("INSERT INTO tbl_document_supplier_link VALUES (200, 65001, 300)");
  exec("INSERT INTO tbl_document_log VALUES (200, 65001, 'log')");
  exec("DELETE FROM tbl_material WHERE part_number = 100");
  exec("DELETE FROM tbl_document WHERE part_number = 200");
  // Counts cannot be negative, so a sum of 0 proves that each table is empty.
  EXPECT_EQ(
      scalar("SELECT (SELECT count(*) FROM tbl_material_log) + (SELECT count(*) FROM tbl_material_file) +"
             " (SELECT count(*) FROM tbl_bom) + (SELECT count(*) FROM tbl_material_document_link) +"
             " (SELECT count(*) FROM tbl_material_supplier_link) +"
             " (SELECT count(*) FROM tbl_document_supplier_link) + (SELECT count(*) FROM tbl_document_log)"),
      "0");
  // The material's file row is gone, but the stored file it named remains.
  EXPECT_EQ(scalar("SELECT count(*) FROM tbl_file"), "1");
}

TEST_F(SchemaConstraints, DeletingAWorkflowTakesItsFilesNodesAndAffectedRows) {
  const std::string w = std::to_string(workflow_);
  exec(std::string("INSERT INTO tbl_workflow_file VALUES (") + w + ", " + k_hash + ", 'minutes.pdf', 'pdf')");
  exec(node(workflow_, 1000, "'N'", "NULL"));
  exec("INSERT INTO tbl_workflow_affected_material VALUES (" + w + ", 1298743594336, 100, 65001)");
  // The affected row blocks the delete while the workflow exists. The same statement succeeds at
  // the end of the test, which shows that deleting the workflow released the part.
  EXPECT_EQ(attempt("DELETE FROM tbl_material WHERE part_number = 100").sqlstate, "23503");
  exec("DELETE FROM tbl_workflow_record WHERE workflow_id = " + w);
  EXPECT_EQ(scalar("SELECT (SELECT count(*) FROM tbl_workflow_file) + (SELECT count(*) FROM tbl_node_audit) +"
                   " (SELECT count(*) FROM tbl_workflow_affected_material)"),
            "0");
  EXPECT_EQ(attempt("DELETE FROM tbl_material WHERE part_number = 100").sqlstate, "");
}

}  // namespace
