#include "server/handlers/px_row_writers.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string_view>

#include "server/core/pgBind.h"

namespace work_new {
namespace {

// Runs one insert whose first two parameters are the owner's number and
// version; `bind_rest` binds the others.
template <typename BindRest>
bool insert_row(PGconn* conn, std::int64_t part_number, std::int32_t version, const std::string& sql,
                std::string_view failure_line, BindRest bind_rest) {
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(version);
  bind_rest(statement);
  if (statement.execute(sql) == PQErrorCode::OK) return true;
  SPDLOG_CRITICAL("{}{}", failure_line, statement.getErrMsg());
  return false;
}

bool insert_log(PGconn* conn, std::int64_t part_number, std::int32_t version, const std::string& full_log,
                const std::string& sql, std::string_view failure_line) {
  if (full_log.empty()) return true;
  return insert_row(conn, part_number, version, sql, failure_line, [&](pgBind& s) { s.bind(full_log); });
}

bool insert_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                 const mx_mat_as_file_info& file, const std::string& sql, std::string_view failure_line) {
  return insert_row(conn, part_number, version, sql, failure_line, [&](pgBind& s) {
    s.bindBinary(file.hash.data(), px_BLAKE2bHash::m_size);
    s.bind(file.original_name);
    s.bind(file.extend_name);
  });
}

template <typename OneFile>
bool insert_files(const std::vector<mx_mat_as_file_info>& files, OneFile one_file) {
  for (const mx_mat_as_file_info& file : files) {
    if (!one_file(file)) return false;
  }
  return true;
}

bool insert_link(PGconn* conn, std::int64_t part_number, std::int32_t version, std::int64_t linked,
                 const std::string& sql, std::string_view failure_line) {
  return insert_row(conn, part_number, version, sql, failure_line, [&](pgBind& s) { s.bind(linked); });
}

std::string file_insert(std::string_view table) {
  return "insert into " + std::string(table) +
         " (parent_pn, parent_version, BLAKE2b, original_name, extend_name) values ($1, $2, $3, $4, $5)";
}

constexpr std::string_view k_material_file_failure =
    "af565e7e_3868_46a9_85b5_cd50c1178378:Failed to insert data into tbl_material_file->";
constexpr std::string_view k_document_file_failure =
    "17e54e4c_7079_4127_9de6_292c078de26f:Failed to insert data into tbl_document_file->";
constexpr std::string_view k_supplier_file_failure =
    "1b2a38e2_7fc7_4b23_8037_a2a40d0e9db3:Failed to insert data into tbl_supplier_file->";

}  // namespace

bool insert_new_record_into_tbl_material_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                             const std::string& full_log) {
  static const std::string sql =
      "insert into tbl_material_log(part_number,version,full_log)values($1, $2, $3);";
  return insert_log(conn, part_number, version, full_log, sql,
                    "d5d34b86_8590_4eea_afa0_1f361329de71:Failed to insert data into tbl_material_log->");
}

bool insert_new_record_into_tbl_document_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                             const std::string& full_log) {
  static const std::string sql =
      "insert into tbl_document_log(part_number,version,full_log)values($1, $2, $3);";
  return insert_log(conn, part_number, version, full_log, sql,
                    "da069078_bf98_4c92_a6bf_ca71daecdbfe:Failed to insert data into tbl_document_log->");
}

bool insert_new_record_into_tbl_supplier_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                             const std::string& full_log) {
  static const std::string sql =
      "insert into tbl_supplier_log(part_number,version,full_log)values($1, $2, $3);";
  return insert_log(conn, part_number, version, full_log, sql,
                    "0c090610_b71e_4b4a_8329_d5c0baf963b6:Failed to insert data into tbl_supplier_log->");
}

bool insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                              const mx_mat_as_file_info& file) {
  static const std::string sql = file_insert("tbl_material_file");
  return insert_file(conn, part_number, version, file, sql, k_material_file_failure);
}

bool insert_new_record_into_tbl_document_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                              const mx_doc_as_file_info& file) {
  static const std::string sql = file_insert("tbl_document_file");
  return insert_file(conn, part_number, version, file, sql, k_document_file_failure);
}

bool insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                              const mx_sup_as_file_info& file) {
  static const std::string sql = file_insert("tbl_supplier_file");
  return insert_file(conn, part_number, version, file, sql, k_supplier_file_failure);
}

bool insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                              const std::vector<mx_mat_as_file_info>& files) {
  return insert_files(files, [&](const mx_mat_as_file_info& file) {
    return insert_new_record_into_tbl_material_file(conn, part_number, version, file);
  });
}

bool insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                              const std::vector<mx_sup_as_file_info>& files) {
  return insert_files(files, [&](const mx_sup_as_file_info& file) {
    return insert_new_record_into_tbl_supplier_file(conn, part_number, version, file);
  });
}

bool insert_new_record_into_tbl_material_document_link(PGconn* conn, std::int64_t part_number,
                                                       std::int32_t version, const mx_mat_as_doc_info& doc) {
  static const std::string sql =
      "insert into tbl_material_document_link(mat_pn,mat_version,doc_pn)values ($1, $2, $3);";
  return insert_link(
      conn, part_number, version, doc.part_number, sql,
      "a1e41f66_f2eb_4dee_9a29_5c159be378ea:Failed to insert data into tbl_material_document_link->");
}

bool insert_new_record_into_tbl_material_supplier_link(PGconn* conn, std::int64_t part_number,
                                                       std::int32_t version, std::int64_t supplier_number) {
  static const std::string sql =
      "insert into tbl_material_supplier_link(mat_pn,mat_version,sup_pn)values($1,$2,$3);";
  return insert_link(
      conn, part_number, version, supplier_number, sql,
      "99d56a19_eb0e_4bdb_8437_1adb05db7ad0:Failed to insert data into tbl_material_supplier_link->");
}

bool insert_new_record_into_tbl_document_supplier_link(PGconn* conn, std::int64_t part_number,
                                                       std::int32_t version, std::int64_t supplier_number) {
  static const std::string sql =
      "insert into tbl_document_supplier_link(doc_pn,doc_version,sup_pn) values ($1,$2,$3);";
  return insert_link(
      conn, part_number, version, supplier_number, sql,
      "98f4d800_a20c_4e7d_b8df_1416c1be8193:Failed to insert data into tbl_document_supplier_link->");
}

bool insert_new_record_into_tbl_bom(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                    const std::vector<mx_mat_bom_info>& bom) {
  static const std::string sql =
      "insert into tbl_bom (parent_pn, parent_version, child_pn, quantity, explicit_substitutes) values ($1, "
      "$2, "
      "$3, $4::numeric, $5)";
  constexpr Oid k_int8_array = 1016;
  constexpr std::string_view failure_line =
      "3a5761c3_2d52_4239_b02d_a08059ac2547:Failed to insert data into tbl_bom->";
  for (const mx_mat_bom_info& line : bom) {
    // The table cannot see that a line names its own parent, so a part would
    // become its own child (or substitute) and every BOM walk would loop.
    const auto& substitutes = line.explicit_substitutes;
    if (line.child.part_number == part_number ||
        std::find(substitutes.begin(), substitutes.end(), part_number) != substitutes.end()) {
      SPDLOG_CRITICAL("{}the part {} cannot be a child or substitute in its own bill of material",
                      failure_line, part_number);
      return false;
    }
    const bool written = insert_row(conn, part_number, version, sql, failure_line, [&](pgBind& s) {
      s.bind(line.child.part_number);
      s.bind(line.quantity.to_string());
      if (line.explicit_substitutes.empty())
        s.bindNull(k_int8_array);
      else
        s.bindArray(line.explicit_substitutes);
    });
    if (!written) return false;
  }
  return true;
}

}  // namespace work_new
