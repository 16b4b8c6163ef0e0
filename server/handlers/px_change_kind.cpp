/*
 * Gives three part kinds their lookups of the latest row, a stored version and a version's
 * existence. Each public method only picks the kind tag and hands its arguments to the helper
 * template that does the read on the caller's connection. A failed read comes back as an empty
 * optional or as false, without the database's message, so a caller that must report the cause
 * needs the readers themselves.
 */
#include "server/handlers/px_change_kind.h"

#include "server/handlers/px_part_readers.h"

namespace {

// Asks for a single part and uses just the first row returned. No row and a failed read both give
// nullopt. The two statuses are narrowed to char, the form in which px_latest_state holds them.
template <class ReaderKind>
std::optional<px_latest_state> latest_of(PGconn* conn, std::int64_t part_number) {
  const auto read = work_query::readBriefInfo<ReaderKind>(conn, {{part_number, 0}}, true);
  if (read.failed() || read.value.empty()) return std::nullopt;
  const auto& brief = read.value.front();
  return px_latest_state{brief.version, static_cast<char>(brief.release_status),
                         static_cast<char>(brief.check_status), brief.modifier};
}

// A record whose nested read failed is no answer: the caller answers code 11.
template <class ReaderKind>
std::optional<typename ReaderKind::all_info> stored_of(PGconn* conn, std::int64_t part_number,
                                                       std::int32_t version) {
  // Not const, so that the record can be moved out below instead of being copied with its
  // children.
  auto read = work_query::readAllInfo<ReaderKind>(conn, part_number, version);
  if (read.failed()) return std::nullopt;
  return std::move(read.value);
}

// False means either that the version is absent or that the read failed, so it is no proof of
// absence.
template <class ReaderKind>
bool exists_of(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  const auto read = work_query::readExists<ReaderKind>(conn, part_number, version);
  return !read.failed() && read.value;
}

}  // namespace

std::optional<px_latest_state> px_mat_change::latest(PGconn* conn, std::int64_t part_number) {
  return latest_of<px_mat_kind>(conn, part_number);
}
std::optional<px_latest_state> px_doc_change::latest(PGconn* conn, std::int64_t part_number) {
  return latest_of<px_doc_kind>(conn, part_number);
}
std::optional<px_latest_state> px_sup_change::latest(PGconn* conn, std::int64_t part_number) {
  return latest_of<px_sup_kind>(conn, part_number);
}

std::optional<mx_mat_all_info> px_mat_change::stored(PGconn* conn, std::int64_t part_number,
                                                     std::int32_t version) {
  return stored_of<px_mat_kind>(conn, part_number, version);
}
std::optional<mx_doc_all_info> px_doc_change::stored(PGconn* conn, std::int64_t part_number,
                                                     std::int32_t version) {
  return stored_of<px_doc_kind>(conn, part_number, version);
}
std::optional<mx_sup_all_info> px_sup_change::stored(PGconn* conn, std::int64_t part_number,
                                                     std::int32_t version) {
  return stored_of<px_sup_kind>(conn, part_number, version);
}

bool px_mat_change::exists(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  return exists_of<px_mat_kind>(conn, part_number, version);
}
bool px_doc_change::exists(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  return exists_of<px_doc_kind>(conn, part_number, version);
}
bool px_sup_change::exists(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  return exists_of<px_sup_kind>(conn, part_number, version);
}
