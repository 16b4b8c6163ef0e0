/*
 * Builds SQL texts from the table and column names of a part kind, leaving the values to be bound
 * as parameters. qualifiedColumns puts an alias before each name of a list, and
 * copyLatestToNewVersion uses it to chain the update, the inserts and the child copies into one
 * statement. The release letter is the one argument written into a text, so a text fits only the
 * letter it was built with.
 */
#include "server/handlers/px_part_sql.h"

namespace px_part_sql {

// Splits at every comma, so the list may hold plain column names but no expressions. For "prefix,
// template" and alias "u" the first comma is at 6, the next piece starts at 7 and loses its
// leading space, giving "u.prefix, u.template".
std::string qualifiedColumns(std::string_view alias, std::string_view columns) {
  std::string out;
  std::size_t start = 0;
  while (start < columns.size()) {
    std::size_t end = columns.find(',', start);
    // Without this the last name would set start to npos + 1, which wraps to 0, and the loop would
    // never end.
    if (end == std::string_view::npos) end = columns.size();
    std::string_view column = columns.substr(start, end - start);
    while (!column.empty() && column.front() == ' ') column.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out.append(alias).append(".").append(column);
    start = end + 1;
  }
  return out;
}

std::string copyChildRows(const px_child_table& child) {
  std::string sql = "insert into ";
  sql.append(child.table).append(" (").append(child.owner_number).append(", ").append(child.owner_version);
  // $1 stands in the select list where the owner version would be, so the copied rows differ from
  // their source in that column alone.
  sql.append(", ").append(child.payload).append(") select ").append(child.owner_number).append(", $1, ");
  sql.append(child.payload).append(" from ").append(child.table).append(" where ").append(child.owner_number);
  sql.append("=$2 and ").append(child.owner_version).append("=$3");
  return sql;
}

// All parts of the statement see the same snapshot, so later steps get the changed rows through
// RETURNING, not by reading the table again. A part without a latest row yields nothing in
// updated_old and is left out; each part number should be listed once, as the join gives one new
// row per listed pair.
std::string copyLatestToNewVersion(const px_part_tables& tables, char release_status) {
  const std::string table(tables.table);
  const std::string copied(tables.copied_columns);
  const std::string state = std::string("'") + release_status + "'";
  std::string sql =
      "WITH input_data AS (SELECT * FROM UNNEST($1::BIGINT[], $2::INT[]) AS t(part_number, new_version)), "
      "updated_old AS (UPDATE " +
      table +
      " p SET is_latest = FALSE FROM input_data i WHERE p.part_number = i.part_number AND p.is_latest = TRUE "
      "RETURNING p.part_number, p.version AS old_version, " +
      qualifiedColumns("p", copied) +
      "), "
      "inserted_new AS (INSERT INTO " +
      table + " (part_number, version, release_status, check_status, modifier, modified_time, is_latest, " +
      "is_released_latest, " + copied + ") SELECT u.part_number, i.new_version, " + state +
      ", 'I', $3, CURRENT_TIMESTAMP, TRUE, FALSE, " + qualifiedColumns("u", copied) +
      " FROM updated_old u JOIN input_data i ON i.part_number = u.part_number "
      "RETURNING part_number, version AS new_version)";
  const auto& children = tables.children;
  // With the five material children, copies 0 to 3 become copy_0 to copy_3 and the fifth ends the
  // statement. The row count the database reports is therefore that of the last child table, not
  // the number of parts.
  for (std::size_t k = 0; k < children.size(); ++k) {
    const px_child_table& child = children[k];
    const std::string insert =
        "INSERT INTO " + std::string(child.table) + " (" + std::string(child.owner_number) + ", " +
        std::string(child.owner_version) + ", " + std::string(child.payload) + ") SELECT c." +
        std::string(child.owner_number) + ", n.new_version, " + qualifiedColumns("c", child.payload) +
        " FROM " + std::string(child.table) + " c JOIN updated_old u ON c." +
        std::string(child.owner_number) + " = u.part_number AND c." + std::string(child.owner_version) +
        " = u.old_version JOIN inserted_new n ON n.part_number = u.part_number";
    // The last copy is the statement's own INSERT; the others are CTEs,
    // which PostgreSQL runs once each whether or not anything reads them.
    if (k + 1 == children.size()) {
      sql += " " + insert;
    } else {
      sql += ", copy_" + std::to_string(k) + " AS (" + insert + ")";
    }
  }
  return sql;
}

std::string releaseLatestInPlace(const px_part_tables& tables, char release_status) {
  const std::string table(tables.table);
  // The reported row count covers the outer UPDATE only, not the marks cleared in the CTE.
  return "WITH input_pn AS (SELECT UNNEST($1::BIGINT[]) AS part_number), "
         "clear_old_released AS (UPDATE " +
         table +
         " p SET is_released_latest = FALSE FROM input_pn i WHERE p.part_number = i.part_number AND "
         "p.is_released_latest = TRUE) "
         "UPDATE " +
         table + " p SET release_status = '" + release_status +
         "', is_released_latest = TRUE, modified_time = CURRENT_TIMESTAMP FROM input_pn i "
         "WHERE p.part_number = i.part_number AND p.is_latest = TRUE";
}

}  // namespace px_part_sql
