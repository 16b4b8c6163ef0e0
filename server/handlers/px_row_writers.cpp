/*
 * Turns lists of child records into column arrays and inserts each list with a single statement
 * under its owner's number and version. A public writer picks the child_insert of its table and
 * passes it with the list to insert_log, insert_files or insert_links, which return success at
 * once for empty input. These end in insert_rows, which binds the owner as $1 and $2, lets the
 * caller bind the rest and executes. The bill of material builds its own arrays, because it must
 * check each line first, and then takes the same last step. The statements are built once and
 * shared by later calls, so they must stay constant.
 */
#include "server/handlers/px_row_writers.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <string_view>

#include "server/core/pgBind.h"

namespace work_new {
namespace {

// One child table's insert and the site of its failure ({}: the database's
// message; the reply is the caller's).
struct child_insert {
  std::string sql;  // $1 owner part number, $2 owner version, then the rows' arrays
  // Its log text needs one {}, which takes the database's message or, for a bill of material, the
  // reason of the refusal.
  px_site failed;
};

// Runs one insert of an owner's rows; `bind_rows` binds the parameters after
// the owner's number and version.
template <typename BindRows>
px_done insert_rows(PGconn* conn, std::int64_t part_number, std::int32_t version, const child_insert& insert,
                    BindRows bind_rows) {
  // Parameters are bound in the order of their placeholders: the two owner values first, so
  // whatever bind_rows adds starts at $3. A change to the order in a statement must be made in its
  // binding lambda as well.
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(version);
  bind_rows(statement);
  if (statement.execute(insert.sql) == PQErrorCode::OK) return {};
  // The message is read while the statement object still exists; it goes up as the detail of the
  // failure, and nothing is logged here.
  return px_failed(insert.failed, statement.getErrMsg());
}

// The whole text is one value bound as $3, so a log makes one row however many lines it has.
px_done insert_log(PGconn* conn, std::int64_t part_number, std::int32_t version, const std::string& full_log,
                   const child_insert& insert) {
  if (full_log.empty()) return {};
  return insert_rows(conn, part_number, version, insert, [&](pgBind& s) { s.bind(full_log); });
}

// A table name cannot be a statement parameter, so it is formatted into the SQL; it must be a name
// from the code, as in the callers below, and not request data.
child_insert log_insert(std::string_view table, const px_site& failed) {
  return {fmt::format("insert into {}(part_number,version,full_log)values($1, $2, $3);", table), failed};
}

// The hashes go as their hex texts, decoded to the 32 digest bytes.
child_insert file_insert(std::string_view table, const px_site& failed) {
  // unnest walks the three arrays in step and would fill a shorter one up with NULL, so they must
  // have equal lengths. The ordinality column becomes f.line, and ordering by it inserts the rows
  // in list order.
  return {fmt::format("insert into {} (parent_pn, parent_version, BLAKE2b, original_name, extend_name) "
                      "select $1, $2, decode(f.hash, 'hex'), f.original_name, f.extend_name "
                      "from unnest($3::text[], $4::text[], $5::text[]) with ordinality "
                      "as f(hash, original_name, extend_name, line) order by f.line",
                      table),
          failed};
}

// The document and supplier writers pass their own vectors here without conversion, which compiles
// only while the three file record types are one and the same type.
px_done insert_files(PGconn* conn, std::int64_t part_number, std::int32_t version,
                     const std::vector<mx_mat_as_file_info>& files, const child_insert& insert) {
  if (files.empty()) return {};
  std::vector<std::string> hashes, original_names, extend_names;
  hashes.reserve(files.size());
  original_names.reserve(files.size());
  extend_names.reserve(files.size());
  // Each file adds one entry to all three vectors, so index i describes the same file in each and
  // the lengths stay equal.
  for (const mx_mat_as_file_info& file : files) {
    hashes.push_back(file.hash.to_string());
    original_names.push_back(file.original_name);
    extend_names.push_back(file.extend_name);
  }
  // The lambda holds the vectors by reference; they are locals of this function and outlive the
  // execution inside insert_rows.
  return insert_rows(conn, part_number, version, insert, [&](pgBind& s) {
    s.bindArray(hashes);
    s.bindArray(original_names);
    s.bindArray(extend_names);
  });
}

// owner_columns holds two names in one string, number before version to match $1 and $2. For
// "mat_pn, mat_version" and "doc_pn" the column list becomes (mat_pn, mat_version, doc_pn), and
// each array element gives one row with the owner repeated.
child_insert link_insert(std::string_view table, std::string_view owner_columns,
                         std::string_view linked_column, const px_site& failed) {
  return {fmt::format("insert into {} ({}, {}) select $1, $2, l.linked from unnest($3::bigint[]) with "
                      "ordinality as l(linked, line) order by l.line",
                      table, owner_columns, linked_column),
          failed};
}

// Reads nothing but part_number from an element, so document links, supplier links and
// linked_number share this code. Duplicates in the list are passed on as they are; none are
// dropped here.
template <typename Linked>
px_done insert_links(PGconn* conn, std::int64_t part_number, std::int32_t version,
                     const std::vector<Linked>& linked, const child_insert& insert) {
  if (linked.empty()) return {};
  std::vector<std::int64_t> numbers;
  numbers.reserve(linked.size());
  for (const Linked& part : linked) numbers.push_back(part.part_number);
  return insert_rows(conn, part_number, version, insert, [&](pgBind& s) { s.bindArray(numbers); });
}

// A link to a bare part number, as a list of one.
struct linked_number {
  std::int64_t part_number;
};

// The local static is built on the first call, which C++ makes safe across threads, and lives
// until the program ends, so the returned reference stays valid. The table name appears in both
// the SQL and the log text and must be changed in both. The accessors below work the same way.
const child_insert& material_log() {
  static const child_insert insert = log_insert(
      "tbl_material_log",
      {"d5d34b86_8590_4eea_afa0_1f361329de71:Failed to insert data into tbl_material_log->{}", {}});
  return insert;
}
const child_insert& document_log() {
  static const child_insert insert = log_insert(
      "tbl_document_log",
      {"da069078_bf98_4c92_a6bf_ca71daecdbfe:Failed to insert data into tbl_document_log->{}", {}});
  return insert;
}
const child_insert& supplier_log() {
  static const child_insert insert = log_insert(
      "tbl_supplier_log",
      {"0c090610_b71e_4b4a_8329_d5c0baf963b6:Failed to insert data into tbl_supplier_log->{}", {}});
  return insert;
}
const child_insert& material_files() {
  static const child_insert insert = file_insert(
      "tbl_material_file",
      {"af565e7e_3868_46a9_85b5_cd50c1178378:Failed to insert data into tbl_material_file->{}", {}});
  return insert;
}
const child_insert& document_files() {
  static const child_insert insert = file_insert(
      "tbl_document_file",
      {"17e54e4c_7079_4127_9de6_292c078de26f:Failed to insert data into tbl_document_file->{}", {}});
  return insert;
}
const child_insert& supplier_files() {
  static const child_insert insert = file_insert(
      "tbl_supplier_file",
      {"1b2a38e2_7fc7_4b23_8037_a2a40d0e9db3:Failed to insert data into tbl_supplier_file->{}", {}});
  return insert;
}
// The material owns the link here: its version is stored, while the document is named by doc_pn
// alone.
const child_insert& material_document_links() {
  static const child_insert insert = link_insert(
      "tbl_material_document_link", "mat_pn, mat_version", "doc_pn",
      {"a1e41f66_f2eb_4dee_9a29_5c159be378ea:Failed to insert data into tbl_material_document_link->{}", {}});
  return insert;
}
const child_insert& material_supplier_links() {
  static const child_insert insert = link_insert(
      "tbl_material_supplier_link", "mat_pn, mat_version", "sup_pn",
      {"99d56a19_eb0e_4bdb_8437_1adb05db7ad0:Failed to insert data into tbl_material_supplier_link->{}", {}});
  return insert;
}
// The document is the owner in this table, so doc_pn comes from $1, whereas in the material's
// document links it is the linked column.
const child_insert& document_supplier_links() {
  static const child_insert insert = link_insert(
      "tbl_document_supplier_link", "doc_pn, doc_version", "sup_pn",
      {"98f4d800_a20c_4e7d_b8df_1416c1be8193:Failed to insert data into tbl_document_supplier_link->{}", {}});
  return insert;
}

}  // namespace

px_done insert_new_record_into_tbl_material_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log) {
  return insert_log(conn, part_number, version, full_log, material_log());
}
px_done insert_new_record_into_tbl_document_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log) {
  return insert_log(conn, part_number, version, full_log, document_log());
}
px_done insert_new_record_into_tbl_supplier_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log) {
  return insert_log(conn, part_number, version, full_log, supplier_log());
}

// The braces make a temporary vector of one file that lasts until the call returns, so one file
// and a list run the same statement.
px_done insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_mat_as_file_info& file) {
  return insert_files(conn, part_number, version, {file}, material_files());
}
px_done insert_new_record_into_tbl_document_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_doc_as_file_info& file) {
  return insert_files(conn, part_number, version, {file}, document_files());
}
px_done insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_sup_as_file_info& file) {
  return insert_files(conn, part_number, version, {file}, supplier_files());
}
px_done insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_mat_as_file_info>& files) {
  return insert_files(conn, part_number, version, files, material_files());
}
px_done insert_new_record_into_tbl_document_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_doc_as_file_info>& files) {
  return insert_files(conn, part_number, version, files, document_files());
}
px_done insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_sup_as_file_info>& files) {
  return insert_files(conn, part_number, version, files, supplier_files());
}

px_done insert_new_record_into_tbl_material_document_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const mx_mat_as_doc_info& doc) {
  // Only the number is taken from the document record; wrapping it in linked_number avoids copying
  // the rest into a list.
  return insert_links(conn, part_number, version, std::vector{linked_number{doc.part_number}},
                      material_document_links());
}
px_done insert_new_record_into_tbl_material_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          std::int64_t supplier_number) {
  return insert_links(conn, part_number, version, std::vector{linked_number{supplier_number}},
                      material_supplier_links());
}
px_done insert_new_record_into_tbl_document_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          std::int64_t supplier_number) {
  return insert_links(conn, part_number, version, std::vector{linked_number{supplier_number}},
                      document_supplier_links());
}
px_done insert_new_record_into_tbl_material_document_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_mat_as_doc_info>& docs) {
  return insert_links(conn, part_number, version, docs, material_document_links());
}
px_done insert_new_record_into_tbl_material_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_mat_as_sup_info>& sups) {
  return insert_links(conn, part_number, version, sups, material_supplier_links());
}
px_done insert_new_record_into_tbl_document_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_doc_as_sup_info>& sups) {
  return insert_links(conn, part_number, version, sups, document_supplier_links());
}

// The substitutes go as array texts ("{7,5}"), an empty text for none, which
// the statement turns into NULL.
px_done insert_new_record_into_tbl_bom(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                       const std::vector<mx_mat_bom_info>& bom) {
  // Substitute lists differ in length, but a PostgreSQL array of arrays must be rectangular and
  // unnest would flatten it, so each line's list travels as one text and is cast to bigint[] per
  // row. The quantity also goes as text and is cast to numeric, which avoids rounding through a
  // binary floating-point type.
  static const child_insert insert{
      "insert into tbl_bom (parent_pn, parent_version, child_pn, quantity, explicit_substitutes) "
      "select $1, $2, l.child_pn, l.quantity::numeric, nullif(l.substitutes, '')::bigint[] "
      "from unnest($3::bigint[], $4::text[], $5::text[]) with ordinality as l(child_pn, quantity, "
      "substitutes, "
      "line) order by l.line",
      {"3a5761c3_2d52_4239_b02d_a08059ac2547:Failed to insert data into tbl_bom->{}", {}}};
  if (bom.empty()) return {};
  std::vector<std::int64_t> children;
  std::vector<std::string> quantities, substitutes;
  children.reserve(bom.size());
  quantities.reserve(bom.size());
  substitutes.reserve(bom.size());
  for (const mx_mat_bom_info& line : bom) {
    // The table cannot see that a line names its own parent, so a part would
    // become its own child (or substitute) and every BOM walk would loop.
    const auto& listed = line.explicit_substitutes;
    // The comparison leaves the version out, so a part cannot list another version of itself
    // either. For part 7, a line with child 7 is refused, and so is one with child 5 and
    // substitutes 9 and 7. One such line refuses the whole bill, including the lines before it.
    if (line.child.part_number == part_number ||
        std::find(listed.begin(), listed.end(), part_number) != listed.end()) {
      // No statement has run at this point, so this refusal does not itself abort the transaction;
      // the caller has to act on the returned failure.
      return px_failed(insert.failed,
                       fmt::format("the part {} cannot be a child or substitute in its own bill of material",
                                   part_number));
    }
    children.push_back(line.child.part_number);
    quantities.push_back(line.quantity.to_string());
    // Doubled braces print as literal ones and the inner {} takes the joined numbers. Without the
    // test for an empty list the text would be "{}", which casts to an empty array instead of
    // NULL.
    substitutes.push_back(listed.empty() ? std::string() : fmt::format("{{{}}}", fmt::join(listed, ",")));
  }
  // The arrays become $3, $4 and $5, in the order of child_pn, quantity and substitutes in the
  // statement's alias list; quantities and substitutes are both text, so swapping them would not
  // be caught by their types.
  return insert_rows(conn, part_number, version, insert, [&](pgBind& s) {
    s.bindArray(children);
    s.bindArray(quantities);
    s.bindArray(substitutes);
  });
}

}  // namespace work_new
