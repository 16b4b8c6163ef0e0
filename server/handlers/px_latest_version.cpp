/*
 * Builds the SQL that moves the latest mark for materials, documents and suppliers, and runs it
 * for one part number. Each entry point picks the texts of its part type from a table built on
 * first use and passes them, with its own failure site, to one shared runner.
 */
#include "server/handlers/px_latest_version.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/handlers/px_part_tables.h"

namespace {

constexpr px_site k_all_to_old_failed{
    "f530ef5e_cdcb_4022_9d94_67d3add76973:Failed to set part all version to old,ErrMsg:{}", {}};
constexpr px_site k_newest_to_new_failed{
    "b7526322_8881_42d7_b918_dffc55487e0e:Failed to set part newest version to new", {}};

// The statements of one part table, built once. The unique latest index is
// checked row by row, so the newest mark is first taken from every version
// but the highest and then given to the highest.
struct mark_statements {
  px_part_type type;
  std::string all_to_old;
  std::string clear_others;
  std::string mark_highest;
};

// Each text takes the part number as $1. With versions 1 and 2 left and neither marked,
// clear_others changes nothing and mark_highest marks 2. Without rows max(version) is NULL, so no
// row matches and the statement still succeeds.
mark_statements statements_of(const px_part_tables& tables) {
  const std::string t(tables.table);
  const std::string highest = "(SELECT max(version) FROM " + t + " WHERE part_number = $1)";
  return {
      tables.type, "update " + t + " set is_latest=false where part_number = $1 and is_latest=true",
      "UPDATE " + t + " SET is_latest = FALSE WHERE part_number = $1 AND is_latest AND version <> " + highest,
      "UPDATE " + t +
          " SET is_latest = TRUE WHERE part_number = $1 AND NOT is_latest AND version = " + highest};
}

const mark_statements& statements(px_part_type type) {
  static const mark_statements all[] = {statements_of(k_material_tables), statements_of(k_document_tables),
                                        statements_of(k_supplier_tables)};
  for (const mark_statements& s : all)
    if (s.type == type) return s;
  return all[0];
}

// Executes the texts in the order given and stops at the first failure, so the highest version is
// marked only after the others were cleared. The part number is bound once and serves every text.
px_done run(PGconn* conn, std::int64_t part_number, std::initializer_list<const std::string*> sql,
            const px_site& failed) {
  pgBind statement(conn);
  statement.bind(part_number);
  for (const std::string* text : sql)
    if (statement.execute(*text) != PQErrorCode::OK) return px_failed(failed, statement.getErrMsg());
  return {};
}

}  // namespace

px_done px_markAllVersionsOld(PGconn* conn, px_part_type type, std::int64_t part_number) {
  return run(conn, part_number, {&statements(type).all_to_old}, k_all_to_old_failed);
}

px_done px_markNewestVersionLatest(PGconn* conn, px_part_type type, std::int64_t part_number) {
  const mark_statements& sql = statements(type);
  return run(conn, part_number, {&sql.clear_others, &sql.mark_highest}, k_newest_to_new_failed);
}
