// px_part_sql: the set-based change statements that copy a part version with
// its children, built from a kind's table names (px_part_tables.h). The texts
// hold only those fixed names; every value is a $n parameter.
//
// Thread-safety: pure functions; callers keep the results in function-local
// statics built once.
#pragma once

#include <string>
#include <string_view>

#include "server/handlers/px_part_tables.h"

namespace px_part_sql {

// "a, b" with alias "c" -> "c.a, c.b".
std::string qualifiedColumns(std::string_view alias, std::string_view columns);

// Copies the child rows of one version to another version of the same part:
// $1 int4 new version, $2 int8 part number, $3 int4 copied version.
std::string copyChildRows(const px_child_table& child);

// One statement that, for each ($1 int8[] part number, $2 int4[] new version)
// pair, clears the latest mark of the part's latest row and inserts a copy of
// it at the new version, in `release_status`, checked in, modified by $3 text,
// latest and not released-latest, with the children of the old latest row.
std::string copyLatestToNewVersion(const px_part_tables& tables, char release_status);

// One statement that moves the released-latest mark of each $1 int8[] part
// number to its latest row and gives that row `release_status`.
std::string releaseLatestInPlace(const px_part_tables& tables, char release_status);

}  // namespace px_part_sql
