/*
 * Finds and claims a part number by inserting the row under it, so a number counts as allocated
 * once its row is stored. A call first tests the prefix, then takes the prefix's lock, and then
 * loops: open a savepoint, read the highest number, add one, insert. A taken number undoes the
 * attempt and leads to a pause and a fresh read, while other failures return at once. The per-kind
 * queries are chosen at compile time by the kind's tag. The lock has to come before the highest
 * number is read, or two creators could compute the same candidate.
 */
#include "server/handlers/px_part_number_allocation.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/core/pgBind.h"
#include "server/core/px_part_number.h"
#include "server/core/px_savepoint.h"
#include "server/handlers/px_part_row.h"

namespace {

constexpr int k_attempts = 3;
constexpr std::chrono::milliseconds k_first_pause{1000};  // doubled after each further collision

// The kind's query of a prefix's highest number ($1 text prefix).
template <class Kind>
extern const std::string_view k_highest_number_sql;
// MAX without GROUP BY gives one row even when no part has the prefix, with NULL in it;
// candidate_number relies on this and tests for NULL to recognise a first part.
template <>
constexpr std::string_view k_highest_number_sql<px_mat_kind> =
    "SELECT MAX(part_number) AS max_part_number FROM tbl_material WHERE prefix = $1";
template <>
constexpr std::string_view k_highest_number_sql<px_doc_kind> =
    "select max(part_number) as max_part_number from tbl_document where prefix = $1";
template <>
constexpr std::string_view k_highest_number_sql<px_sup_kind> =
    "select max(part_number) as max_part_number from tbl_supplier where prefix = $1";

// One lock per kind and prefix, held until the transaction ends.
px_done lock_prefix(PGconn* conn, px_part_type type, const std::string& prefix, const px_site& failed) {
  static const std::string sql = "SELECT pg_advisory_xact_lock($1, hashtext($2))";
  pgBind statement(conn);
  // The kind's value is combined into the low bits of a fixed class number, so equal prefixes of
  // different kinds do not block each other. Two prefixes with the same hash merely wait for one
  // another.
  statement.bind(static_cast<std::int32_t>(0x51560000 | static_cast<std::int32_t>(type)));
  statement.bind(prefix);
  if (statement.execute(sql) == PQErrorCode::OK) return {};
  return px_failed(failed, statement.getErrMsg());
}

// The prefix's first number; throws std::invalid_argument when the number
// type cannot hold the prefix.
std::int64_t first_number(const std::string& prefix) {
  return px_part_number::generateFirstNumber(prefix).to_int64();
}

// The candidate of one attempt; throws std::invalid_argument when the prefix
// has no (further) number.
template <class Kind>
std::int64_t candidate_number(PGconn* conn, const std::string& prefix) {
  pgBind query(conn);
  query.bind(prefix);
  if (query.execute(k_highest_number_sql<Kind>) == PQErrorCode::OK && query.getResNrow() == 1 &&
      !query.getIsNull(0, 0)) {
    // Going past the last number throws, which the caller turns into the no_number answer.
    px_part_number highest(query.get<std::int64_t>(0, 0));
    return (++highest).to_int64();
  }
  return first_number(prefix);
}

// The number type's message is used twice: appended to the site's reply text and kept alone as the
// detail.
px_failure no_number(const px_allocation_sites& sites, const std::invalid_argument& refusal) {
  return px_refused(sites.no_number, std::string(sites.no_number.reply) + refusal.what(), refusal.what());
}

}  // namespace

template <class Kind>
px_result<px_allocated_number> allocatePartNumber(PGconn* conn, typename Kind::all_info& row,
                                                  const std::string& modifier,
                                                  const px_allocation_sites& sites) {
  try {
    // The result is dropped; testing here spares a bad prefix the lock and the savepoint.
    first_number(row.prefix);  // refuses a prefix the number type cannot hold
  } catch (const std::invalid_argument& e) {
    return no_number(sites, e);
  }
  // Taken before any savepoint exists, because PostgreSQL gives up locks acquired after a
  // savepoint when it rolls back to it.
  if (auto locked = lock_prefix(conn, Kind::type, row.prefix, sites.insert_failed); !locked)
    return locked.failure();

  for (int attempt = 0;; ++attempt) {
    px_savepoint savepoint(conn, "part_number_attempt");
    if (!savepoint.begin()) return px_failed(sites.insert_failed, savepoint.errorMessage());
    try {
      row.part_number = candidate_number<Kind>(conn, row.prefix);
    } catch (const std::invalid_argument& e) {
      return no_number(sites, e);  // the savepoint's guard rolls back
    }
    const px_done inserted =
        work_new::insertPartRow(conn, row, modifier, {sites.insert_failed, sites.collided});
    // Releasing keeps the row as part of the caller's transaction, which still decides whether it
    // is committed.
    if (inserted) {
      if (!savepoint.release()) return px_failed(sites.insert_failed, savepoint.errorMessage());
      return px_allocated_number{row.part_number, attempt + 1};
    }
    // After a failed insert PostgreSQL refuses further statements until this rollback, so it must
    // precede the next attempt.
    savepoint.rollback();
    // Tested before the cause, so the last attempt reports collided for whatever reason it failed.
    if (attempt == k_attempts - 1) return px_failed(sites.collided, inserted.failure().detail);
    // Sites are compared by address, so a collision is recognised only when the failure points at
    // the caller's own object, not at an equal copy.
    if (inserted.failure().site != &sites.collided) return inserted.failure();
    // Attempt 0 waits 1000 ms * 1 and attempt 1 waits 1000 ms * 2. The prefix lock stays held
    // meanwhile, so other creators of this prefix wait too.
    std::this_thread::sleep_for(k_first_pause * (1 << attempt));
  }
}

// The template's body is visible only in this source file, so each kind that callers use needs its
// instantiation here; another kind would fail at link time.
template px_result<px_allocated_number> allocatePartNumber<px_mat_kind>(PGconn*, mx_mat_all_info&,
                                                                        const std::string&,
                                                                        const px_allocation_sites&);
template px_result<px_allocated_number> allocatePartNumber<px_doc_kind>(PGconn*, mx_doc_all_info&,
                                                                        const std::string&,
                                                                        const px_allocation_sites&);
template px_result<px_allocated_number> allocatePartNumber<px_sup_kind>(PGconn*, mx_sup_all_info&,
                                                                        const std::string&,
                                                                        const px_allocation_sites&);
