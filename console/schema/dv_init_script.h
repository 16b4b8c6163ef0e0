// The embedded schema script cut into the pieces that the initialiser sends
// one by one on a single connection: BEGIN, the statements before the seed
// accounts, the seed INSERT (which takes the password hash as $1), the
// statements after it, and COMMIT.
//
// Pure functions over immutable text; thread-safe.
#pragma once

#include <string_view>

namespace dv_schema {

struct init_script_pieces {
  std::string_view begin;        // "BEGIN;"
  std::string_view before_seed;  // statements between BEGIN and the seed INSERT
  std::string_view seed_insert;  // INSERT INTO tbl_employee ... with $1
  std::string_view after_seed;   // statements between the seed INSERT and COMMIT
  std::string_view commit;       // "COMMIT;"
};

// Cuts a script whose first statement is "BEGIN;", whose last is "COMMIT;"
// and which holds one statement beginning a line with
// "INSERT INTO tbl_employee" and ending at the first line that ends in ';'.
// The pieces view into script. Throws std::invalid_argument otherwise.
init_script_pieces split_init_script(std::string_view script);

}  // namespace dv_schema
