#include "server/handlers/px_part_number_allocation.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/core/pgBind.h"
#include "server/core/px_part_number.h"
#include "server/core/px_savepoint.h"

namespace {

constexpr int k_attempts = 3;
constexpr std::chrono::milliseconds k_first_pause{1000};  // doubled after each further collision

const std::string& highest_number_sql(px_part_type type) {
  static const std::string material =
      "SELECT MAX(part_number) AS max_part_number FROM tbl_material WHERE prefix = $1";
  static const std::string document =
      "select max(part_number) as max_part_number from tbl_document where prefix = $1";
  static const std::string supplier =
      "select max(part_number) as max_part_number from tbl_supplier where prefix = $1";
  return type == px_part_type::DOCUMENT ? document : type == px_part_type::SUPPLIER ? supplier : material;
}

// One lock per kind and prefix, held until the transaction ends.
bool lock_prefix(PGconn* conn, px_part_type type, const std::string& prefix, std::string& error) {
  static const std::string sql = "SELECT pg_advisory_xact_lock($1, hashtext($2))";
  pgBind statement(conn);
  statement.bind(static_cast<std::int32_t>(0x51560000 | static_cast<std::int32_t>(type)));
  statement.bind(prefix);
  if (statement.execute(sql) == PQErrorCode::OK) return true;
  error = statement.getErrMsg();
  return false;
}

// The candidate of one attempt; throws std::invalid_argument when the prefix
// has no (further) number.
std::int64_t candidate_number(PGconn* conn, px_part_type type, const std::string& prefix) {
  pgBind query(conn);
  query.bind(prefix);
  if (query.execute(highest_number_sql(type)) == PQErrorCode::OK && query.getResNrow() == 1 &&
      !query.getIsNull(0, 0)) {
    px_part_number highest(query.get<std::int64_t>(0, 0));
    return (++highest).to_int64();
  }
  return px_part_number::generateFirstNumber(prefix).to_int64();
}

}  // namespace

px_allocation allocatePartNumber(PGconn* conn, px_part_type type, const std::string& prefix,
                                 const px_insert_candidate& insert) {
  px_allocation result;
  try {
    px_part_number::generateFirstNumber(prefix);  // refuses a prefix the number type cannot hold
  } catch (const std::invalid_argument& e) {
    result.status = px_allocation_status::no_number;
    result.message = e.what();
    return result;
  }
  if (!lock_prefix(conn, type, prefix, result.message)) return result;

  for (int attempt = 0; attempt < k_attempts; ++attempt) {
    px_savepoint savepoint(conn, "part_number_attempt");
    if (!savepoint.begin()) {
      result.message = savepoint.errorMessage();
      return result;
    }
    std::int64_t candidate = 0;
    try {
      candidate = candidate_number(conn, type, prefix);
    } catch (const std::invalid_argument& e) {
      result.status = px_allocation_status::no_number;
      result.message = e.what();
      return result;  // the savepoint's guard rolls back
    }
    result.attempts = attempt + 1;
    const px_statement_outcome outcome = insert(candidate);
    if (outcome.ok()) {
      if (!savepoint.release()) {
        result.message = savepoint.errorMessage();
        return result;
      }
      result.status = px_allocation_status::allocated;
      result.part_number = candidate;
      return result;
    }
    result.message = outcome.message;
    savepoint.rollback();
    if (attempt == k_attempts - 1) {
      result.status = px_allocation_status::collided;
      return result;
    }
    if (outcome.code != PQErrorCode::UNIQUE_VIOLATION) {
      result.status = px_allocation_status::insert_failed;
      return result;
    }
    std::this_thread::sleep_for(k_first_pause * (1 << attempt));
  }
  return result;
}
