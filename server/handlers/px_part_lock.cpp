#include "server/handlers/px_part_lock.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "server/core/pgBind.h"

namespace {

// The kind's place in the key and in the locking order.
struct kind_slot {
  px_part_type kind;
  std::uint64_t slot;
};

constexpr kind_slot k_kind_slots[] = {
    {px_part_type::MATERIAL, 0},
    {px_part_type::DOCUMENT, 1},
    {px_part_type::SUPPLIER, 2},
};

// A value outside the three kinds shares the material slot.
constexpr std::uint64_t slot_of(px_part_type kind) {
  for (const kind_slot& entry : k_kind_slots)
    if (entry.kind == kind) return entry.slot;
  return k_kind_slots[0].slot;
}

}  // namespace

std::int64_t px_partLockKey(px_part_type kind, std::int64_t part_number) {
  // Wraps (defined, as unsigned arithmetic) only for numbers outside the
  // part-number type, which then still get a lock of their own kind.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(part_number) * std::size(k_kind_slots) +
                                   slot_of(kind));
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
    return a.part_number != b.part_number ? a.part_number < b.part_number : slot_of(a.kind) < slot_of(b.kind);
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
