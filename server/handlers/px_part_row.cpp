/*
 * Inserts the part table row of a record and, as a separate step, the rows of its child tables.
 * Each insertPartRow overload binds the leading columns shared by the kinds, then its own, and
 * passes the statement to run, which turns the database's answer into a px_done. Each
 * writeChildRows overload hands its kind's array of writer functions to write_children. The two
 * steps share no state here, so the caller starts both on the same connection and gives the child
 * rows their owner key itself.
 */
#include "server/handlers/px_part_row.h"

#include <span>

#include "server/core/pgBind.h"
#include "server/handlers/px_row_writers.h"

namespace work_new {
namespace {

// The enumerator's number must already be the character code the column stores: the value is only
// cast, never looked up or checked.
template <typename Enum>
char letter(Enum value) {
  return static_cast<char>(value);
}

// Expects every parameter to be bound already. It takes the statement by reference because the
// error text is read from it after the execution.
px_done run(pgBind& statement, const std::string& sql, const px_row_insert_sites& sites) {
  const PQErrorCode code = statement.execute(sql);
  if (code == PQErrorCode::OK) return {};
  // Only the error code decides, so a violation of any unique constraint on the table counts as
  // taken. A caller that names just the refused site gets that one in both cases, since taken
  // defaults to it.
  return px_failed(code == PQErrorCode::UNIQUE_VIOLATION ? sites.taken : sites.refused,
                   statement.getErrMsg());
}

// One child table's writer, over the member of the record it writes.
template <class Record>
using child_writer = px_done (*)(PGconn*, const Record&, std::int64_t part_number, std::int32_t version);

// The writers of each kind in the order they run.
constexpr child_writer<mx_mat_all_info> k_material_children[] = {
    [](PGconn* c, const mx_mat_all_info& r, std::int64_t n, std::int32_t v) {
      // The owner key comes from the arguments n and v, not from the record's own number and
      // version; the same holds for the other writers.
      return insert_new_record_into_tbl_material_log(c, n, v, r.log);
    },
    [](PGconn* c, const mx_mat_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_material_file(c, n, v, r.files);
    },
    [](PGconn* c, const mx_mat_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_material_document_link(c, n, v, r.docs);
    },
    [](PGconn* c, const mx_mat_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_material_supplier_link(c, n, v, r.sups);
    },
    [](PGconn* c, const mx_mat_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_bom(c, n, v, r.bom);
    },
};
// A lambda here must not capture anything, or it would no longer convert to the plain function
// pointer that child_writer is.
constexpr child_writer<mx_doc_all_info> k_document_children[] = {
    [](PGconn* c, const mx_doc_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_document_log(c, n, v, r.log);
    },
    [](PGconn* c, const mx_doc_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_document_supplier_link(c, n, v, r.sups);
    },
    [](PGconn* c, const mx_doc_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_document_file(c, n, v, r.files);
    },
};
constexpr child_writer<mx_sup_all_info> k_supplier_children[] = {
    [](PGconn* c, const mx_sup_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_supplier_log(c, n, v, r.log);
    },
    [](PGconn* c, const mx_sup_all_info& r, std::int64_t n, std::int32_t v) {
      return insert_new_record_into_tbl_supplier_file(c, n, v, r.files);
    },
};

// Runs the writers in order up to the first failure, which is answered with
// the caller's reply text (the writer's site and line).
template <class Record>
px_done write_children(std::span<const child_writer<Record>> writers, PGconn* conn, const Record& record,
                       std::int64_t part_number, std::int32_t version, std::string_view reply) {
  for (const child_writer<Record> writer : writers) {
    // A writer that succeeds leaves nothing to keep, so the result lives only for this test and
    // the loop moves on.
    if (px_done written = writer(conn, record, part_number, version); !written) {
      // Works on a copy of the failure and replaces the reply alone, so the writer's site and the
      // database's message still reach the log.
      px_failure failure = written.failure();
      failure.reply = std::string(reply);
      // Later writers are skipped. Rows that earlier writers inserted are not undone here; that is
      // left to the caller's transaction.
      return failure;
    }
  }
  return {};
}

// $1 number, $2 prefix, $3 version, $4 template, $5 release, $6 check,
// $7 modifier: the leading columns every part table shares.
template <typename Record>
void bind_leading(pgBind& statement, const Record& row, const std::string& modifier) {
  // Parameters are numbered by the order of the bind calls, so these seven calls must stay in step
  // with the first seven columns of all three insert texts.
  statement.bind(row.part_number);
  statement.bind(row.prefix);
  statement.bind(row.version);
  statement.bind(letter(row.part_template));
  statement.bind(letter(row.release_status));
  statement.bind(letter(row.check_status));
  // Takes $7, so the first bind a caller makes after this function fills $8.
  statement.bind(modifier);
}

}  // namespace

px_done insertPartRow(PGconn* conn, const mx_mat_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites) {
  // Built on the first call and reused afterwards; the text holds no values, only placeholders, so
  // it suits every row.
  static const std::string sql =
      "insert into tbl_material (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "life_cycle, preferred_rank, unit, name, model, product, description, key_word, unique_attribute) "
      "values "
      "($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)";
  pgBind statement(conn);
  bind_leading(statement, row, modifier);
  // Nine binds follow the seven shared ones and fill $8 to $16 in column order: life_cycle is $8,
  // unit $10 and unique_attribute $16. Swapping two text columns would still run and store them in
  // each other's place.
  statement.bind(letter(row.life_cycle));
  statement.bind(letter(row.preferred_rank));
  statement.bind(row.unit);
  statement.bind(row.name);
  statement.bind(row.model);
  statement.bind(row.product);
  statement.bind(row.description);
  statement.bind(row.key_word);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql, sites);
}

px_done insertPartRow(PGconn* conn, const mx_doc_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites) {
  static const std::string sql =
      "insert into tbl_document (part_number, prefix, version, template, release_status, check_status, "
      "modifier, "
      "name, description, key_word, unique_attribute) values ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)";
  pgBind statement(conn);
  bind_leading(statement, row, modifier);
  // Four binds after the shared seven give $8 to $11; a new column needs its name, its placeholder
  // and its bind at the same position.
  statement.bind(row.name);
  statement.bind(row.description);
  statement.bind(row.key_word);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql, sites);
}

px_done insertPartRow(PGconn* conn, const mx_sup_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites) {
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
  // contact is $12 and goes through bindJson like unique_attribute, $13, while the four columns
  // before it are bound as plain values.
  statement.bindJson(row.contact);
  statement.bindJson(row.unique_attribute);
  return run(statement, sql, sites);
}

px_done writeChildRows(PGconn* conn, const mx_mat_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply) {
  // The record type is spelled out because the compiler cannot deduce it from an array that still
  // has to convert to a std::span.
  return write_children<mx_mat_all_info>(k_material_children, conn, record, part_number, version, reply);
}
px_done writeChildRows(PGconn* conn, const mx_doc_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply) {
  return write_children<mx_doc_all_info>(k_document_children, conn, record, part_number, version, reply);
}
px_done writeChildRows(PGconn* conn, const mx_sup_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply) {
  return write_children<mx_sup_all_info>(k_supplier_children, conn, record, part_number, version, reply);
}

}  // namespace work_new
