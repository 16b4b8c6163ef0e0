// Life-cycle transitions of parts, each over a whole list of part numbers:
// under review (a checked-in design version gets a new minor version under
// review), prototype and release (the version under review changes state in
// place and becomes the released-latest row), revise (a prototype or released
// version gets a new design version at the next major letter).
//
// Each runs on the caller's connection inside the caller's open transaction
// and never begins, commits or rolls back. It locks the latest rows of the
// listed parts, refuses the whole list when one part is not checked in or not
// in the state the transition needs, and otherwise changes all of them with
// one statement. True when every listed part that exists has moved (an empty
// list, or numbers without rows, change nothing and give true); false when a
// part was refused, moved concurrently, has no next version, or a statement
// failed. After false nothing of the list has changed, but a failed statement
// leaves the caller's transaction aborted, so the caller rolls back.
//
// When a part is refused, `refusal` (if given) receives the part number and
// the rule it breaks ("part 42 is in life cycle D, which cannot be
// released"); it stays empty after a failed statement, whose message only
// the log line carries.
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

namespace work_modify {

// Under review: the modifier becomes the modifier of the new versions.
bool under_review_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal = nullptr);
bool under_review_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal = nullptr);
bool under_review_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                      const std::string& modifier, std::string* refusal = nullptr);

bool prototype_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                   std::string* refusal = nullptr);
bool prototype_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                   std::string* refusal = nullptr);
bool prototype_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers,
                   std::string* refusal = nullptr);

// Release of a material whose latest row is in life cycle 'D' is refused
// (the table does not hold released development parts).
bool release_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal = nullptr);
bool release_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal = nullptr);
bool release_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers, std::string* refusal = nullptr);

// Revise: the modifier becomes the modifier of the new versions.
bool revise_mat(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal = nullptr);
bool revise_doc(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal = nullptr);
bool revise_sup(PGconn* conn, const std::vector<std::int64_t>& part_numbers, const std::string& modifier,
                std::string* refusal = nullptr);

}  // namespace work_modify
