#include "server/handlers/px_part_readers.h"

#include "server/core/pgBind.h"
#include "server/core/px_dosage.h"
#include "server/core/px_hash.h"
#include "server/handlers/px_part_read_texts.h"

namespace work_query {
namespace {

// Runs the bound statement; on failure logs the site (critical unless it
// names its level) with the database's message and returns the site.
const px_site* run(pgBind& statement, std::string_view sql, const px_site& failed) {
  if (statement.execute(sql) == PQErrorCode::OK) return nullptr;
  logSite(failed, spdlog::level::critical, statement.getErrMsg());
  return &failed;
}

void logNone(const px_site& none) { logSite(none, spdlog::level::warn); }

// Version 0 is the part's is_latest version (0 when it has none).
template <class Kind>
px_read<std::int32_t> resolveVersion(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  if (version != 0) return {version};
  return readNewestVersion<Kind>(conn, part_number);
}

// The latest rows of the parts linked to an owner version, in link order.
template <class OwnerKind, class LinkedKind>
px_read<std::vector<typename LinkedKind::brief_info>> readLinked(PGconn* conn, const px_link_texts& texts,
                                                                 std::int64_t part_number,
                                                                 std::int32_t version) {
  const px_read<std::int32_t> resolved = resolveVersion<OwnerKind>(conn, part_number, version);
  if (resolved.failed()) return {{}, resolved.failure};
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(resolved.value);
  if (const px_site* failed = run(statement, texts.links_sql, texts.links_failed)) return {{}, failed};
  const int links = statement.getResNrow();
  if (links == 0) {
    logNone(texts.links_none);
    return {};
  }
  std::vector<std::int64_t> numbers;
  numbers.reserve(links);
  for (int r = 0; r < links; ++r) numbers.push_back(statement.get<std::int64_t>(r, 0));
  std::vector<typename LinkedKind::brief_info> rows;
  rows.reserve(numbers.size());
  for (const std::int64_t linked : numbers) {
    statement.reset();
    statement.bind(linked);
    if (const px_site* failed = run(statement, texts.row_sql, texts.row_failed)) return {{}, failed};
    if (statement.getResNrow() == 0) {
      logNone(texts.row_none);
      return {};
    }
    rows.push_back(LinkedKind::readBrief(statement, 0));
  }
  return {std::move(rows)};
}

// Fills `member` from a read; the read's failure, if any.
template <class Member, class Read>
const px_site* take(Member& member, Read&& read) {
  if (read.failed()) return read.failure;
  member = std::move(read.value);
  return nullptr;
}

const px_site* takeLog(std::string& member, px_read<std::optional<std::string>>&& read) {
  if (read.failed()) return read.failure;
  member = read.value.value_or(std::string());
  return nullptr;
}

}  // namespace

template <class Kind>
px_read<std::int32_t> readNewestVersion(PGconn* conn, std::int64_t part_number) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  statement.bind(part_number);
  if (const px_site* failed = run(statement, texts::newest_sql, texts::newest_failed)) return {0, failed};
  if (statement.getResNrow() == 0) {
    logNone(texts::newest_none);
    return {0};
  }
  return {statement.get<std::int32_t>(0, 0)};
}

template <class Kind>
px_read<std::optional<std::string>> readLog(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  const px_read<std::int32_t> resolved = resolveVersion<Kind>(conn, part_number, version);
  if (resolved.failed()) return {{}, resolved.failure};
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(resolved.value);
  if (const px_site* failed = run(statement, texts::log_sql, texts::log_failed)) return {{}, failed};
  if (statement.getResNrow() == 0) {
    logNone(texts::log_none);
    return {};
  }
  return {statement.get<std::string>(0, 0)};
}

template <class Kind>
px_read<std::vector<typename Kind::file_info>> readFiles(PGconn* conn, std::int64_t part_number,
                                                         std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  const px_read<std::int32_t> resolved = resolveVersion<Kind>(conn, part_number, version);
  if (resolved.failed()) return {{}, resolved.failure};
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(resolved.value);
  if (const px_site* failed = run(statement, texts::files_sql, texts::files_failed)) return {{}, failed};
  const int rows = statement.getResNrow();
  if (rows == 0) {
    logNone(texts::files_none);
    return {};
  }
  std::vector<typename Kind::file_info> files;
  files.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    typename Kind::file_info file;
    file.hash = px_BLAKE2bHash(statement.getBytea(r, 0));
    file.file_size = statement.get<std::int32_t>(r, 1);
    file.original_name = statement.get<std::string>(r, 2);
    file.extend_name = statement.get<std::string>(r, 3);
    files.push_back(std::move(file));
  }
  return {std::move(files)};
}

template <class Kind>
px_read<std::vector<typename Kind::brief_info>> readBriefInfo(PGconn* conn, const px_part_items& items,
                                                              bool newest) {
  using texts = px_part_read_texts<Kind>;
  std::vector<std::int64_t> numbers;
  std::vector<std::int32_t> versions;
  numbers.reserve(items.size());
  versions.reserve(items.size());
  for (const mx_part_number_version& item : items) {
    numbers.push_back(item.part_number);
    versions.push_back(item.version);
  }
  pgBind statement(conn);
  statement.bindArray(numbers);
  if (!newest) statement.bindArray(versions);
  const px_site* failed = newest ? run(statement, texts::brief_newest_sql, texts::brief_newest_failed)
                                 : run(statement, texts::brief_exact_sql, texts::brief_exact_failed);
  if (failed != nullptr) return {{}, failed};
  const int rows = statement.getResNrow();
  if (rows == 0) {
    logNone(texts::brief_none);
    return {};
  }
  std::vector<typename Kind::brief_info> briefs;
  briefs.reserve(rows);
  for (int r = 0; r < rows; ++r) briefs.push_back(Kind::readBrief(statement, r));
  return {std::move(briefs)};
}

const px_site* completeRecord(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number,
                              std::int32_t version) {
  if (const px_site* f = takeLog(record.log, readLog<px_mat_kind>(conn, part_number, version))) return f;
  if (const px_site* f = take(record.bom, readMatBom(conn, part_number, version))) return f;
  if (const px_site* f = take(
          record.docs, readLinked<px_mat_kind, px_doc_kind>(conn, k_mat_doc_links, part_number, version)))
    return f;
  if (const px_site* f = take(
          record.sups, readLinked<px_mat_kind, px_sup_kind>(conn, k_mat_sup_links, part_number, version)))
    return f;
  return take(record.files, readFiles<px_mat_kind>(conn, part_number, version));
}

const px_site* completeRecord(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                              std::int32_t version) {
  if (const px_site* f = takeLog(record.log, readLog<px_doc_kind>(conn, part_number, version))) return f;
  if (const px_site* f = take(
          record.sups, readLinked<px_doc_kind, px_sup_kind>(conn, k_doc_sup_links, part_number, version)))
    return f;
  return take(record.files, readFiles<px_doc_kind>(conn, part_number, version));
}

const px_site* completeRecord(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                              std::int32_t version) {
  if (const px_site* f = takeLog(record.log, readLog<px_sup_kind>(conn, part_number, version))) return f;
  return take(record.files, readFiles<px_sup_kind>(conn, part_number, version));
}

template <class Kind>
px_read<std::optional<typename Kind::all_info>> readAllInfo(PGconn* conn, std::int64_t part_number,
                                                            std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  // The version the children are read with: the caller's (0 resolved by each
  // child reader again), or for suppliers the one resolved up front.
  std::int32_t children_version = version;
  if constexpr (texts::all_resolves_version_first) {
    const px_read<std::int32_t> resolved = resolveVersion<Kind>(conn, part_number, version);
    if (resolved.failed()) return {{}, resolved.failure};
    children_version = resolved.value;
  }
  pgBind statement(conn);
  statement.bind(part_number);
  const px_site* failed = nullptr;
  if (version == 0) {
    failed = run(statement, texts::all_latest_sql, texts::all_latest_failed);
  } else {
    statement.bind(version);
    failed = run(statement, texts::all_version_sql, texts::all_version_failed);
  }
  if (failed != nullptr) return {{}, failed};
  if (statement.getResNrow() == 0) {
    logNone(texts::all_none);
    return {};
  }
  typename Kind::all_info record = Kind::readAll(statement, 0);
  if (const px_site* f = completeRecord(conn, record, part_number, children_version)) return {{}, f};
  return {std::move(record)};
}

template <class Kind>
px_read<std::vector<mx_part_status>> readStatus(PGconn* conn, const std::vector<std::int64_t>& part_numbers) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  statement.bindArray(part_numbers);
  if (const px_site* failed = run(statement, texts::status_sql, texts::status_failed)) return {{}, failed};
  const int rows = statement.getResNrow();
  std::vector<mx_part_status> states;
  states.reserve(rows);
  for (int r = 0; r < rows; ++r)
    states.push_back({statement.get<std::int64_t>(r, 0), statement.get<std::int32_t>(r, 1),
                      statement.get<char>(r, 2), statement.get<char>(r, 3)});
  return {std::move(states)};
}

template <class Kind>
px_read<bool> readExists(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(version);
  if (const px_site* failed = run(statement, texts::exists_sql, texts::exists_failed)) return {false, failed};
  return {statement.getResNrow() > 0 && statement.get<bool>(0, 0)};
}

px_read<bool> readHasBom(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  const px_read<std::int32_t> resolved = resolveVersion<px_mat_kind>(conn, part_number, version);
  if (resolved.failed()) return {false, resolved.failure};
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(resolved.value);
  if (const px_site* failed = run(statement, px_bom_texts::has_bom_sql, px_bom_texts::has_bom_failed))
    return {false, failed};
  if (statement.getResNrow() == 0) {
    logNone(px_bom_texts::has_bom_none);
    return {false};
  }
  return {statement.get<bool>(0, 0)};
}

px_read<std::vector<mx_mat_bom_info>> readMatBom(PGconn* conn, std::int64_t part_number,
                                                 std::int32_t version) {
  const px_read<std::int32_t> resolved = resolveVersion<px_mat_kind>(conn, part_number, version);
  if (resolved.failed()) return {{}, resolved.failure};
  pgBind statement(conn);
  statement.bind(part_number);
  statement.bind(resolved.value);
  if (const px_site* failed = run(statement, px_bom_texts::lines_sql, px_bom_texts::lines_failed))
    return {{}, failed};
  const int rows = statement.getResNrow();
  if (rows == 0) {
    logNone(px_bom_texts::lines_none);
    return {};
  }
  std::vector<mx_mat_bom_info> lines;
  lines.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    const std::int64_t child = statement.get<std::int64_t>(r, 0);
    auto brief = readBriefInfo<px_mat_kind>(conn, {{child, 0}}, true);
    if (brief.failed()) return {{}, brief.failure};
    if (brief.value.empty()) {
      logSite(px_bom_texts::child_missing, spdlog::level::err);
      return {};
    }
    mx_mat_bom_info line;
    line.child = std::move(brief.value.front());
    line.quantity = px_dosage(statement.get<std::string>(r, 1));
    const std::vector<long long> substitutes = statement.getArray<long long>(r, 2);  // NULL: none
    line.explicit_substitutes.assign(substitutes.begin(), substitutes.end());
    const px_read<bool> has = readHasBom(conn, child, 0);
    if (has.failed()) return {{}, has.failure};
    line.has_bom = has.value;
    lines.push_back(std::move(line));
  }
  return {std::move(lines)};
}

#define QV_PART_READERS(Kind)                                                                                \
  template px_read<std::int32_t> readNewestVersion<Kind>(PGconn*, std::int64_t);                             \
  template px_read<std::optional<std::string>> readLog<Kind>(PGconn*, std::int64_t, std::int32_t);           \
  template px_read<std::vector<Kind::file_info>> readFiles<Kind>(PGconn*, std::int64_t, std::int32_t);       \
  template px_read<std::vector<Kind::brief_info>> readBriefInfo<Kind>(PGconn*, const px_part_items&, bool);  \
  template px_read<std::optional<Kind::all_info>> readAllInfo<Kind>(PGconn*, std::int64_t, std::int32_t);    \
  template px_read<std::vector<mx_part_status>> readStatus<Kind>(PGconn*, const std::vector<std::int64_t>&); \
  template px_read<bool> readExists<Kind>(PGconn*, std::int64_t, std::int32_t);
QV_PART_READERS(px_mat_kind)
QV_PART_READERS(px_doc_kind)
QV_PART_READERS(px_sup_kind)
#undef QV_PART_READERS

namespace {

// A list that is empty when the read failed or found nothing.
template <class T>
std::optional<std::vector<T>> listOrNothing(px_read<std::vector<T>>&& read) {
  if (read.failed() || read.value.empty()) return std::nullopt;
  return std::move(read.value);
}

}  // namespace

std::int32_t getMatNewestVersion(PGconn* conn, std::int64_t pn) {
  return readNewestVersion<px_mat_kind>(conn, pn).value;
}
std::optional<std::string> getMatLog(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readLog<px_mat_kind>(conn, pn, v).value;
}
std::optional<std::vector<mx_mat_bom_info>> getMatBomInfo(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return listOrNothing(readMatBom(conn, pn, v));
}
std::optional<std::vector<mx_mat_as_doc_info>> getMatAsDocInfo(PGconn* conn, std::int64_t pn,
                                                               std::int32_t v) {
  return listOrNothing(readLinked<px_mat_kind, px_doc_kind>(conn, k_mat_doc_links, pn, v));
}
std::optional<std::vector<mx_mat_as_sup_info>> getMatAsSupInfo(PGconn* conn, std::int64_t pn,
                                                               std::int32_t v) {
  return listOrNothing(readLinked<px_mat_kind, px_sup_kind>(conn, k_mat_sup_links, pn, v));
}
std::optional<std::vector<mx_mat_as_file_info>> getMatAsFileInfo(PGconn* conn, std::int64_t pn,
                                                                 std::int32_t v) {
  return listOrNothing(readFiles<px_mat_kind>(conn, pn, v));
}
std::vector<mx_mat_brief_info> getMatBriefInfo(PGconn* conn, const px_part_items& items, bool newest) {
  return readBriefInfo<px_mat_kind>(conn, items, newest).value;
}
std::optional<mx_mat_all_info> getMatAllInfo(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readAllInfo<px_mat_kind>(conn, pn, v).value;
}
std::vector<mx_part_status> getMatStatus(PGconn* conn, const std::vector<std::int64_t>& pns) {
  return readStatus<px_mat_kind>(conn, pns).value;
}
bool isExistMatSpVersion(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readExists<px_mat_kind>(conn, pn, v).value;
}
bool hasBom(PGconn* conn, std::int64_t pn, std::int32_t v) { return readHasBom(conn, pn, v).value; }

std::int32_t getDocNewestVersion(PGconn* conn, std::int64_t pn) {
  return readNewestVersion<px_doc_kind>(conn, pn).value;
}
std::optional<std::string> getDocLog(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readLog<px_doc_kind>(conn, pn, v).value;
}
std::optional<std::vector<mx_doc_as_sup_info>> getDocAsSupInfo(PGconn* conn, std::int64_t pn,
                                                               std::int32_t v) {
  return listOrNothing(readLinked<px_doc_kind, px_sup_kind>(conn, k_doc_sup_links, pn, v));
}
std::optional<std::vector<mx_doc_as_file_info>> getDocAsFileInfo(PGconn* conn, std::int64_t pn,
                                                                 std::int32_t v) {
  return listOrNothing(readFiles<px_doc_kind>(conn, pn, v));
}
std::vector<mx_doc_brief_info> getDocBriefInfo(PGconn* conn, const px_part_items& items, bool newest) {
  return readBriefInfo<px_doc_kind>(conn, items, newest).value;
}
std::optional<mx_doc_all_info> getDocAllInfo(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readAllInfo<px_doc_kind>(conn, pn, v).value;
}
std::vector<mx_part_status> getDocStatus(PGconn* conn, const std::vector<std::int64_t>& pns) {
  return readStatus<px_doc_kind>(conn, pns).value;
}
bool isExistDocSpVersion(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readExists<px_doc_kind>(conn, pn, v).value;
}

std::int32_t getSupNewestVersion(PGconn* conn, std::int64_t pn) {
  return readNewestVersion<px_sup_kind>(conn, pn).value;
}
std::optional<std::string> getSupLog(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readLog<px_sup_kind>(conn, pn, v).value;
}
std::optional<std::vector<mx_sup_as_file_info>> getSupAsFileInfo(PGconn* conn, std::int64_t pn,
                                                                 std::int32_t v) {
  return listOrNothing(readFiles<px_sup_kind>(conn, pn, v));
}
std::vector<mx_sup_brief_info> getSupBriefInfo(PGconn* conn, const px_part_items& items, bool newest) {
  return readBriefInfo<px_sup_kind>(conn, items, newest).value;
}
std::optional<mx_sup_all_info> getSupAllInfo(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readAllInfo<px_sup_kind>(conn, pn, v).value;
}
std::vector<mx_part_status> getSupStatus(PGconn* conn, const std::vector<std::int64_t>& pns) {
  return readStatus<px_sup_kind>(conn, pns).value;
}
bool isExistSupSpVersion(PGconn* conn, std::int64_t pn, std::int32_t v) {
  return readExists<px_sup_kind>(conn, pn, v).value;
}

}  // namespace work_query
