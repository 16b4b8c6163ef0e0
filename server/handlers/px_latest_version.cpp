#include "server/handlers/px_latest_version.h"

#include <spdlog/spdlog.h>

#include <string>

#include "server/core/pgBind.h"
#include "server/handlers/px_part_tables.h"

namespace work_modify {
namespace {

const std::string& all_to_old_sql(px_part_type type) {
  static const std::string material =
      "update tbl_material set is_latest=false where part_number = $1 and is_latest=true";
  static const std::string document =
      "update tbl_document set is_latest=false where part_number = $1 and is_latest=true";
  static const std::string supplier =
      "update tbl_supplier set is_latest=false where part_number = $1 and is_latest=true";
  return type == px_part_type::DOCUMENT ? document : type == px_part_type::SUPPLIER ? supplier : material;
}

// The unique latest index is checked row by row, so the mark is first taken
// from every version but the highest and then given to the highest.
struct newest_statements {
  std::string clear_others;
  std::string mark_highest;
};

newest_statements newest_to_new(std::string_view table) {
  const std::string t(table);
  const std::string highest = "(SELECT max(version) FROM " + t + " WHERE part_number = $1)";
  return {
      "UPDATE " + t + " SET is_latest = FALSE WHERE part_number = $1 AND is_latest AND version <> " + highest,
      "UPDATE " + t +
          " SET is_latest = TRUE WHERE part_number = $1 AND NOT is_latest AND version = " + highest};
}

const newest_statements& newest_to_new_sql(px_part_type type) {
  static const newest_statements material = newest_to_new("tbl_material");
  static const newest_statements document = newest_to_new("tbl_document");
  static const newest_statements supplier = newest_to_new("tbl_supplier");
  return type == px_part_type::DOCUMENT ? document : type == px_part_type::SUPPLIER ? supplier : material;
}

}  // namespace

bool setPartAllVersionToOld(PGconn* conn, px_part_type type, std::int64_t part_number) {
  pgBind statement(conn);
  statement.bind(part_number);
  if (statement.execute(all_to_old_sql(type)) == PQErrorCode::OK) return true;
  SPDLOG_CRITICAL("f530ef5e_cdcb_4022_9d94_67d3add76973:Failed to set part all version to old,ErrMsg:{}",
                  statement.getErrMsg());
  return false;
}

bool setPartNewestVersionToNew(PGconn* conn, px_part_type type, std::int64_t part_number) {
  const newest_statements& sql = newest_to_new_sql(type);
  pgBind statement(conn);
  statement.bind(part_number);
  if (statement.execute(sql.clear_others) == PQErrorCode::OK &&
      statement.execute(sql.mark_highest) == PQErrorCode::OK)
    return true;
  SPDLOG_CRITICAL("b7526322_8881_42d7_b918_dffc55487e0e:Failed to set part newest version to new");
  return false;
}

}  // namespace work_modify
