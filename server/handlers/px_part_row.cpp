#include "server/handlers/px_part_row.h"

#include "server/core/pgBind.h"
#include "server/handlers/px_row_writers.h"

namespace work_new {
namespace {

template <typename Enum>
char letter(Enum value) {
  return static_cast<char>(value);
}

px_statement_outcome run(pgBind& statement, const std::string& sql) {
  px_statement_outcome outcome;
  outcome.code = statement.execute(sql);
  if (!outcome.ok()) outcome.message = statement.getErrMsg();
  return outcome;
}

// $1 number, $2 prefix, $3 version, $4 template, $5 release, $6 check,
// $7 modifier: the leading columns every part table shares.
template <typename Record>
void bind_leading(pgBind& statement, const Record& row, const std::string& modifier) {
  statement.bind(row.part_number);
  statement.bind(row.prefix);
  statement.bind(row.version);
  statement.bind(letter(row.part_template));
  statement.bind(letter(row.release_status));
  statement.bind(letter(row.check_status));
  statement.bind(modifier);
}

}  // namespace

px_statement_outcome insertPartRow(PGconn* conn, const mx_mat_all_info& row, const std::string& modifier) {
  static const std::string sql =
      "insert into tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "life_cycle, preferred_rank, unit, name, model, product, description, key_word, unique_attribute) "
      "values "
      "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)";
  pgBind statement(conn);
  bind_leading(statement, row, modifier);
  statement.bind(letter(row.life_cycle));
  statement.bind(letter(row.preferred_rank));
  statement.bind(row.unit);
  statement.bind(row.name);
  statement.bind(row.model);
  statement.bind(row.product);
  statement.bind(row.description);
  statement.bind(row.key_word);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql);
}

px_statement_outcome insertPartRow(PGconn* conn, const mx_doc_all_info& row, const std::string& modifier) {
  static const std::string sql =
      "insert into tbl_document (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "name, description, key_word, unique_attribute) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
  pgBind statement(conn);
  bind_leading(statement, row, modifier);
  statement.bind(row.name);
  statement.bind(row.description);
  statement.bind(row.key_word);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql);
}

px_statement_outcome insertPartRow(PGconn* conn, const mx_sup_all_info& row, const std::string& modifier) {
  static const std::string sql =
      "insert into tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "name, official_website, address, zip_code, contact, unique_attribute) values ($1, $2, $3, $4, $5, $6, "
      "$7, "
      "$8, $9, $10, $11, $12, $13)";
  pgBind statement(conn);
  bind_leading(statement, row, modifier);
  statement.bind(row.name);
  statement.bind(row.official_website);
  statement.bind(row.address);
  statement.bind(row.zip_code);
  statement.bindJson(row.contact);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql);
}

bool writeChildRows(PGconn* conn, const mx_mat_all_info& record, std::int64_t part_number,
                    std::int32_t version) {
  return insert_new_record_into_tbl_material_log(conn, part_number, version, record.log) &&
         insert_new_record_into_tbl_material_file(conn, part_number, version, record.files) &&
         insert_new_record_into_tbl_material_document_link(conn, part_number, version, record.docs) &&
         insert_new_record_into_tbl_material_supplier_link(conn, part_number, version, record.sups) &&
         insert_new_record_into_tbl_bom(conn, part_number, version, record.bom);
}

bool writeChildRows(PGconn* conn, const mx_doc_all_info& record, std::int64_t part_number,
                    std::int32_t version) {
  return insert_new_record_into_tbl_document_log(conn, part_number, version, record.log) &&
         insert_new_record_into_tbl_document_supplier_link(conn, part_number, version, record.sups) &&
         insert_new_record_into_tbl_document_file(conn, part_number, version, record.files);
}

bool writeChildRows(PGconn* conn, const mx_sup_all_info& record, std::int64_t part_number,
                    std::int32_t version) {
  return insert_new_record_into_tbl_supplier_log(conn, part_number, version, record.log) &&
         insert_new_record_into_tbl_supplier_file(conn, part_number, version, record.files);
}

}  // namespace work_new
