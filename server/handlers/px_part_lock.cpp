#include "server/handlers/px_part_lock.h"

#include <algorithm>
#include <vector>

#include "server/core/pgBind.h"

namespace {

std::int64_t kind_index(px_part_type kind) {
  switch (kind) {
    case px_part_type::MATERIAL:
      return 0;
    case px_part_type::DOCUMENT:
      return 1;
    case px_part_type::SUPPLIER:
      return 2;
  }
  return 0;
}

}  // namespace

std::int64_t px_partLockKey(px_part_type kind, std::int64_t part_number) {
  // Wraps (defined, as unsigned arithmetic) only for numbers outside the
  // part-number type, which then still get a lock of their own kind.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(part_number) * 3u +
                                   static_cast<std::uint64_t>(kind_index(kind)));
}

bool px_lockPart(PGconn* conn, px_part_type kind, std::int64_t part_number, std::string* error) {
  static const std::string sql = "SELECT pg_advisory_xact_lock($1)";
  pgBind statement(conn);
  statement.bind(px_partLockKey(kind, part_number));
  if (statement.execute(sql) == PQErrorCode::OK) return true;
  if (error != nullptr) *error = statement.getErrMsg();
  return false;
}

bool px_lockParts(PGconn* conn, std::span<const px_part_ref> parts, std::string* error) {
  std::vector<px_part_ref> ordered(parts.begin(), parts.end());
  const auto order = [](const px_part_ref& a, const px_part_ref& b) {
    return a.part_number != b.part_number ? a.part_number < b.part_number
                                          : kind_index(a.kind) < kind_index(b.kind);
  };
  const auto same = [](const px_part_ref& a, const px_part_ref& b) {
    return a.part_number == b.part_number && a.kind == b.kind;
  };
  std::sort(ordered.begin(), ordered.end(), order);
  ordered.erase(std::unique(ordered.begin(), ordered.end(), same), ordered.end());
  for (const px_part_ref& part : ordered)
    if (!px_lockPart(conn, part.kind, part.part_number, error)) return false;
  return true;
}
