#include "server/handlers/px_part_readers.h"

#include "server/core/pgBind.h"
#include "server/core/px_dosage.h"
#include "server/core/px_hash.h"
#include "server/handlers/px_part_read_texts.h"

namespace work_query {
namespace {

// Whether the database's message names `table` as a whole word (not as the
// head of a longer name such as its log table's).
bool names(std::string_view message, std::string_view table) {
  const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  for (std::size_t at = message.find(table); at != std::string_view::npos; at = message.find(table, at + 1)) {
    const std::size_t end = at + table.size();
    if ((at == 0 || !word(message[at - 1])) && (end == message.size() || !word(message[end]))) return true;
  }
  return false;
}

// A second table a statement reads, and the site its failure answers with.
struct px_joined_table {
  std::string_view table;
  const px_site* failed = nullptr;
};

// Runs the bound statement; on failure logs the site (critical unless it
// names its level) with the database's message and returns the site: the
// joined table's when the message names that table, else `failed`.
const px_site* run(pgBind& statement, std::string_view sql, const px_site& failed,
                   px_joined_table joined = {}) {
  if (statement.execute(sql) == PQErrorCode::OK) return nullptr;
  const std::string message = statement.getErrMsg();
  const px_site& site = joined.failed != nullptr && names(message, joined.table) ? *joined.failed : failed;
  logSite(site, spdlog::level::critical, message);
  return &site;
}

void logNone(const px_site& none) { logSite(none, spdlog::level::warn); }

// Version 0 is the part's is_latest version (0 when it has none).
template <class Kind>
px_read<std::int32_t> resolveVersion(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  if (version != 0) return {version};
  return readNewestVersion<Kind>(conn, part_number);
}

// Runs a statement of an owner version ($1 part number, $2 version).
const px_site* runForVersion(pgBind& statement, std::int64_t part_number, std::int32_t version,
                             std::string_view sql, const px_site& failed, px_joined_table joined = {}) {
  statement.bind(part_number);
  statement.bind(version);
  return run(statement, sql, failed, joined);
}

// The latest rows of the parts linked to an owner version, in link order.
template <class LinkedKind>
px_read<std::vector<typename LinkedKind::brief_info>> readLinked(PGconn* conn, const px_link_texts& texts,
                                                                 std::int64_t part_number,
                                                                 std::int32_t version) {
  pgBind statement(conn);
  if (const px_site* failed = runForVersion(statement, part_number, version, texts.sql, texts.links_failed,
                                            {texts.linked_table, &texts.row_failed}))
    return {{}, failed};
  const int links = statement.getResNrow();
  if (links == 0) {
    logNone(texts.links_none);
    return {};
  }
  std::vector<typename LinkedKind::brief_info> rows;
  rows.reserve(links);
  for (int r = 0; r < links; ++r) {
    if (statement.getIsNull(r, 0)) {
      logNone(texts.row_none);
      return {};
    }
    rows.push_back(LinkedKind::readBrief(statement, r));
  }
  return {std::move(rows)};
}

template <class Kind>
px_read<std::vector<typename Kind::file_info>> readFiles(PGconn* conn, std::int64_t part_number,
                                                         std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  if (const px_site* failed =
          runForVersion(statement, part_number, version, texts::files_sql, texts::files_failed))
    return {{}, failed};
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

// The log text of a version (empty when it has none).
template <class Kind>
const px_site* readLog(PGconn* conn, std::string& log, std::int64_t part_number, std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  if (const px_site* failed =
          runForVersion(statement, part_number, version, texts::log_sql, texts::log_failed))
    return failed;
  if (statement.getResNrow() == 0) {
    logNone(texts::log_none);
    log.clear();
  } else {
    log = statement.get<std::string>(0, 0);
  }
  return nullptr;
}

px_read<std::vector<mx_mat_bom_info>> readBomLines(PGconn* conn, std::int64_t part_number,
                                                   std::int32_t version) {
  using texts = px_bom_texts;
  pgBind statement(conn);
  if (const px_site* failed =
          runForVersion(statement, part_number, version, texts::lines_sql, texts::lines_failed,
                        {texts::child_table, &px_part_read_texts<px_mat_kind>::brief_newest_failed}))
    return {{}, failed};
  const int rows = statement.getResNrow();
  if (rows == 0) {
    logNone(texts::lines_none);
    return {};
  }
  constexpr int q = texts::quantity_column;
  std::vector<mx_mat_bom_info> lines;
  lines.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    if (statement.getIsNull(r, 0)) {
      logNone(px_part_read_texts<px_mat_kind>::brief_none);
      logSite(texts::child_missing, spdlog::level::err);
      return {};
    }
    mx_mat_bom_info line;
    line.child = px_mat_kind::readBrief(statement, r);
    line.quantity = px_dosage(statement.get<std::string>(r, q));
    const std::vector<long long> substitutes = statement.getArray<long long>(r, q + 1);  // NULL: none
    line.explicit_substitutes.assign(substitutes.begin(), substitutes.end());
    line.has_bom = statement.get<bool>(r, q + 2);
    lines.push_back(std::move(line));
  }
  return {std::move(lines)};
}

// Fills `member` from a read; the read's failure, if any.
template <class Member, class Read>
const px_site* take(Member& member, Read&& read) {
  if (read.failed()) return read.failure;
  member = std::move(read.value);
  return nullptr;
}

// The children of a version (its log aside), one statement per child table.
const px_site* completeChildren(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number,
                                std::int32_t version) {
  if (const px_site* f = take(record.bom, readBomLines(conn, part_number, version))) return f;
  if (const px_site* f =
          take(record.docs, readLinked<px_doc_kind>(conn, k_mat_doc_links, part_number, version)))
    return f;
  if (const px_site* f =
          take(record.sups, readLinked<px_sup_kind>(conn, k_mat_sup_links, part_number, version)))
    return f;
  return take(record.files, readFiles<px_mat_kind>(conn, part_number, version));
}

const px_site* completeChildren(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                                std::int32_t version) {
  if (const px_site* f =
          take(record.sups, readLinked<px_sup_kind>(conn, k_doc_sup_links, part_number, version)))
    return f;
  return take(record.files, readFiles<px_doc_kind>(conn, part_number, version));
}

const px_site* completeChildren(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                                std::int32_t version) {
  return take(record.files, readFiles<px_sup_kind>(conn, part_number, version));
}

template <class Kind>
const px_site* completeWithLog(PGconn* conn, typename Kind::all_info& record, std::int64_t part_number,
                               std::int32_t version) {
  const px_read<std::int32_t> resolved = resolveVersion<Kind>(conn, part_number, version);
  if (resolved.failed()) return resolved.failure;
  if (const px_site* f = readLog<Kind>(conn, record.log, part_number, resolved.value)) return f;
  return completeChildren(conn, record, part_number, resolved.value);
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
  return completeWithLog<px_mat_kind>(conn, record, part_number, version);
}

const px_site* completeRecord(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                              std::int32_t version) {
  return completeWithLog<px_doc_kind>(conn, record, part_number, version);
}

const px_site* completeRecord(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                              std::int32_t version) {
  return completeWithLog<px_sup_kind>(conn, record, part_number, version);
}

// The row comes with its log (the statement's last column); the children are
// read under the row's own version.
template <class Kind>
px_read<std::optional<typename Kind::all_info>> readAllInfo(PGconn* conn, std::int64_t part_number,
                                                            std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  const px_joined_table log{texts::log_table, &texts::log_failed};
  pgBind statement(conn);
  statement.bind(part_number);
  const px_site* failed = nullptr;
  if (version == 0) {
    failed = run(statement, texts::all_latest_sql, texts::all_latest_failed, log);
  } else {
    statement.bind(version);
    failed = run(statement, texts::all_version_sql, texts::all_version_failed, log);
  }
  if (failed != nullptr) return {{}, failed};
  if (statement.getResNrow() == 0) {
    logNone(texts::all_none);
    return {};
  }
  typename Kind::all_info record = Kind::readAll(statement, 0);
  const int log_column = statement.getResNcol() - 1;
  if (statement.getIsNull(0, log_column))
    logNone(texts::log_none);
  else
    record.log = statement.get<std::string>(0, log_column);
  if (const px_site* f = completeChildren(conn, record, part_number, record.version)) return {{}, f};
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
  if (const px_site* failed =
          runForVersion(statement, part_number, version, texts::exists_sql, texts::exists_failed))
    return {false, failed};
  return {statement.getResNrow() > 0 && statement.get<bool>(0, 0)};
}

px_read<std::vector<mx_mat_bom_info>> readMatBom(PGconn* conn, std::int64_t part_number,
                                                 std::int32_t version) {
  const px_read<std::int32_t> resolved = resolveVersion<px_mat_kind>(conn, part_number, version);
  if (resolved.failed()) return {{}, resolved.failure};
  return readBomLines(conn, part_number, resolved.value);
}

#define QV_PART_READERS(Kind)                                                                                \
  template px_read<std::int32_t> readNewestVersion<Kind>(PGconn*, std::int64_t);                             \
  template px_read<std::vector<Kind::brief_info>> readBriefInfo<Kind>(PGconn*, const px_part_items&, bool);  \
  template px_read<std::optional<Kind::all_info>> readAllInfo<Kind>(PGconn*, std::int64_t, std::int32_t);    \
  template px_read<std::vector<mx_part_status>> readStatus<Kind>(PGconn*, const std::vector<std::int64_t>&); \
  template px_read<bool> readExists<Kind>(PGconn*, std::int64_t, std::int32_t);
QV_PART_READERS(px_mat_kind)
QV_PART_READERS(px_doc_kind)
QV_PART_READERS(px_sup_kind)
#undef QV_PART_READERS

}  // namespace work_query
