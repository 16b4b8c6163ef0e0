/*
 * Reads part records from PostgreSQL: brief rows for a list, full records with log and children,
 * an existence test and BOM lines. Each statement is bound on a fresh pgBind and goes through run,
 * which turns an error into a failure made of a site and the database's message. A full read
 * fetches the row first and then its children under that row's version, while completeRecord fills
 * a record the caller already has. The first failure ends the sequence; an empty result is logged
 * and becomes an empty value. Statements share the caller's connection and run one after another,
 * with no transaction opened here.
 */
#include "server/handlers/px_part_readers.h"

#include <string>
#include <string_view>
#include <utility>

#include "server/core/pgBind.h"
#include "server/core/px_dosage.h"
#include "server/core/px_hash.h"
#include "server/handlers/px_part_read_texts.h"

namespace work_query {
namespace {

// Whether the database's message names `table` as a whole word (not as the
// head of a longer name such as its log table's).
bool names(std::string_view message, std::string_view table) {
  // PostgreSQL folds unquoted names to lower case, so capitals are not counted as part of a name.
  const auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  // The search goes on after a rejected hit, because the table may still be named later. In
  // "tbl_material_log, tbl_material" the first hit for tbl_material is followed by an underscore
  // and rejected, the second ends the message and counts.
  for (std::size_t at = message.find(table); at != std::string_view::npos; at = message.find(table, at + 1)) {
    const std::size_t end = at + table.size();
    if ((at == 0 || !word(message[at - 1])) && (end == message.size() || !word(message[end]))) return true;
  }
  return false;
}

// A second table a statement reads, and the site its failure answers with.
struct px_joined_table {
  std::string_view table;
  // Null means that no second table takes part; run then answers with its main site. The pointer
  // must outlive the call, which the static site constants do.
  const px_site* failed = nullptr;
};

// Runs the bound statement. Its failure carries the database's message and
// the joined table's site when the message names that table, else `failed`.
px_done run(pgBind& statement, std::string_view sql, const px_site& failed, px_joined_table joined = {}) {
  // Success says nothing about rows: an empty result passes here, and each caller tests the row
  // count itself.
  if (statement.execute(sql) == PQErrorCode::OK) return {};
  // Fetched before the site is chosen, because its text decides between the two sites; after that
  // it can be moved into the failure.
  std::string message = statement.getErrMsg();
  const px_site& site = joined.failed != nullptr && names(message, joined.table) ? *joined.failed : failed;
  return px_failed(site, std::move(message));
}

// A read that found nothing notes it (warn unless the site names its level).
void noteNone(const px_site& none) { logSite(none, spdlog::level::warn); }

// The version of the is_latest row; 0 when there is none.
template <class Kind>
px_result<std::int32_t> readNewestVersion(PGconn* conn, std::int64_t part_number) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  statement.bind(part_number);
  if (px_done ran = run(statement, texts::newest_sql, texts::newest_failed); !ran) return ran.failure();
  if (statement.getResNrow() == 0) {
    noteNone(texts::newest_none);
    // Callers get 0 as a successful result and go on to read under version 0.
    return 0;
  }
  return statement.get<std::int32_t>(0, 0);
}

// Version 0 is the part's is_latest version (0 when it has none).
template <class Kind>
px_result<std::int32_t> resolveVersion(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  // A version other than 0 costs no query and is not checked for existence; if no row has it, the
  // later reads come back empty.
  if (version != 0) return version;
  return readNewestVersion<Kind>(conn, part_number);
}

// Runs a statement of an owner version ($1 part number, $2 version).
px_done runForVersion(pgBind& statement, std::int64_t part_number, std::int32_t version, std::string_view sql,
                      const px_site& failed, px_joined_table joined = {}) {
  // The order of the binds sets the parameter numbers, so the part number has to come first to be
  // $1.
  statement.bind(part_number);
  statement.bind(version);
  return run(statement, sql, failed, joined);
}

// The latest rows of the parts linked to an owner version, in link order.
template <class Owner, class Linked>
px_result<std::vector<typename Linked::brief_info>> readLinked(PGconn* conn, std::int64_t part_number,
                                                               std::int32_t version) {
  using texts = px_part_link_texts<Owner, Linked>;
  using rows_type = std::vector<typename Linked::brief_info>;
  pgBind statement(conn);
  // One statement reads two tables, so its failure has two possible sites: row_failed if the
  // message names the linked table, links_failed otherwise.
  if (px_done ran = runForVersion(statement, part_number, version, texts::sql, texts::links_failed,
                                  {texts::linked_table, &texts::row_failed});
      !ran)
    return ran.failure();
  const int links = statement.getResNrow();
  if (links == 0) {
    noteNone(texts::links_none);
    return rows_type{};
  }
  rows_type rows;
  rows.reserve(links);
  for (int r = 0; r < links; ++r) {
    // Column 0 is the join key, so NULL there means that the left join found no latest row. One
    // such link empties the whole list instead of being skipped: of three links with the second
    // unmatched, none is returned.
    if (statement.getIsNull(r, 0)) {
      noteNone(texts::row_none);
      return rows_type{};
    }
    rows.push_back(Linked::readBrief(statement, r));
  }
  return rows;
}

template <class Kind>
px_result<std::vector<typename Kind::file_info>> readFiles(PGconn* conn, std::int64_t part_number,
                                                           std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  using files_type = std::vector<typename Kind::file_info>;
  pgBind statement(conn);
  if (px_done ran = runForVersion(statement, part_number, version, texts::files_sql, texts::files_failed);
      !ran)
    return ran.failure();
  const int rows = statement.getResNrow();
  if (rows == 0) {
    noteNone(texts::files_none);
    return files_type{};
  }
  files_type files;
  files.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    typename Kind::file_info file;
    // The hash column is binary, so it is read as bytes and not as text like the names.
    file.hash = px_BLAKE2bHash(statement.getBytea(r, 0));
    file.file_size = statement.get<std::int32_t>(r, 1);
    file.original_name = statement.get<std::string>(r, 2);
    file.extend_name = statement.get<std::string>(r, 3);
    files.push_back(std::move(file));
  }
  return files;
}

// The log text of a version (empty when it has none).
template <class Kind>
px_result<std::string> readLog(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  if (px_done ran = runForVersion(statement, part_number, version, texts::log_sql, texts::log_failed); !ran)
    return ran.failure();
  if (statement.getResNrow() == 0) {
    noteNone(texts::log_none);
    return std::string();
  }
  return statement.get<std::string>(0, 0);
}

px_result<std::vector<mx_mat_bom_info>> readBomLines(PGconn* conn, std::int64_t part_number,
                                                     std::int32_t version) {
  using texts = px_bom_texts;
  using child_texts = px_part_read_texts<px_mat_kind>;
  using lines_type = std::vector<mx_mat_bom_info>;
  pgBind statement(conn);
  // A failure on the child's row answers with the material's brief site, as if the child had been
  // read by a brief read of its own.
  if (px_done ran = runForVersion(statement, part_number, version, texts::lines_sql, texts::lines_failed,
                                  {texts::child_table, &child_texts::brief_newest_failed});
      !ran)
    return ran.failure();
  const int rows = statement.getResNrow();
  if (rows == 0) {
    noteNone(texts::lines_none);
    return lines_type{};
  }
  constexpr int q = texts::quantity_column;
  lines_type lines;
  lines.reserve(rows);
  for (int r = 0; r < rows; ++r) {
    // One line without a latest child row voids the whole BOM. Two notes are logged, the second at
    // the level its site names, and the caller gets an empty list as a success.
    if (statement.getIsNull(r, 0)) {
      noteNone(child_texts::brief_none);
      noteNone(texts::child_missing);
      return lines_type{};
    }
    mx_mat_bom_info line;
    line.child = px_mat_kind::readBrief(statement, r);
    line.quantity = px_dosage(statement.get<std::string>(r, q));
    const std::vector<long long> substitutes = statement.getArray<long long>(r, q + 1);  // NULL: none
    line.explicit_substitutes.assign(substitutes.begin(), substitutes.end());
    line.has_bom = statement.get<bool>(r, q + 2);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Fills `member` from a read, or hands up the read's failure.
template <class Member, class T>
px_done take(Member& member, px_result<T>&& read) {
  // On failure the member keeps its earlier value; on success its old content is replaced, not
  // appended to.
  if (!read) return read.failure();
  member = std::move(*read);
  return {};
}

// The children of a version (its log aside), one statement per child table.
px_done completeChildren(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number,
                         std::int32_t version) {
  // The first failing step ends the sequence. If the documents fail, the BOM is already stored
  // while suppliers and files are untouched, so the record must not be used as complete after a
  // failure.
  if (px_done done = take(record.bom, readBomLines(conn, part_number, version)); !done) return done;
  if (px_done done = take(record.docs, readLinked<px_mat_kind, px_doc_kind>(conn, part_number, version));
      !done)
    return done;
  if (px_done done = take(record.sups, readLinked<px_mat_kind, px_sup_kind>(conn, part_number, version));
      !done)
    return done;
  return take(record.files, readFiles<px_mat_kind>(conn, part_number, version));
}

// The record's type selects the overload, which lets completeWithLog and readAllInfo stay generic
// although the kinds have different children.
px_done completeChildren(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                         std::int32_t version) {
  if (px_done done = take(record.sups, readLinked<px_doc_kind, px_sup_kind>(conn, part_number, version));
      !done)
    return done;
  return take(record.files, readFiles<px_doc_kind>(conn, part_number, version));
}

px_done completeChildren(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                         std::int32_t version) {
  return take(record.files, readFiles<px_sup_kind>(conn, part_number, version));
}

template <class Kind>
px_done completeWithLog(PGconn* conn, typename Kind::all_info& record, std::int64_t part_number,
                        std::int32_t version) {
  // Version 0 is resolved once and the result is used for the log and the children, so they belong
  // to the same version even if a newer one appears in between.
  const px_result<std::int32_t> resolved = resolveVersion<Kind>(conn, part_number, version);
  if (!resolved) return resolved.failure();
  if (px_done done = take(record.log, readLog<Kind>(conn, part_number, *resolved)); !done) return done;
  return completeChildren(conn, record, part_number, *resolved);
}

}  // namespace

template <class Kind>
px_result<std::vector<typename Kind::brief_info>> readBriefInfo(PGconn* conn, const px_part_items& items,
                                                                bool newest) {
  using texts = px_part_read_texts<Kind>;
  using briefs_type = std::vector<typename Kind::brief_info>;
  std::vector<std::int64_t> numbers;
  std::vector<std::int32_t> versions;
  numbers.reserve(items.size());
  versions.reserve(items.size());
  // Both arrays are filled in one pass, so position i describes the same item in each, as the
  // pairing in brief_exact_sql needs.
  for (const mx_part_number_version& item : items) {
    numbers.push_back(item.part_number);
    versions.push_back(item.version);
  }
  pgBind statement(conn);
  statement.bindArray(numbers);
  // The newest statement has one parameter, so the versions stay unbound and the items' version
  // values have no effect.
  if (!newest) statement.bindArray(versions);
  if (px_done ran = newest ? run(statement, texts::brief_newest_sql, texts::brief_newest_failed)
                           : run(statement, texts::brief_exact_sql, texts::brief_exact_failed);
      !ran)
    return ran.failure();
  const int rows = statement.getResNrow();
  if (rows == 0) {
    noteNone(texts::brief_none);
    return briefs_type{};
  }
  briefs_type briefs;
  briefs.reserve(rows);
  // The result can be shorter than the request, since items without a matching row are left out.
  for (int r = 0; r < rows; ++r) briefs.push_back(Kind::readBrief(statement, r));
  return briefs;
}

// The three overloads give callers plain functions, so completeWithLog can stay local to this
// source file.
px_done completeRecord(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number,
                       std::int32_t version) {
  return completeWithLog<px_mat_kind>(conn, record, part_number, version);
}

px_done completeRecord(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                       std::int32_t version) {
  return completeWithLog<px_doc_kind>(conn, record, part_number, version);
}

px_done completeRecord(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                       std::int32_t version) {
  return completeWithLog<px_sup_kind>(conn, record, part_number, version);
}

// The row comes with its log (the statement's last column); the children are
// read under the row's own version.
template <class Kind>
px_result<std::optional<typename Kind::all_info>> readAllInfo(PGconn* conn, std::int64_t part_number,
                                                              std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  using record_or_none = std::optional<typename Kind::all_info>;
  // The full record statement reads the log in a subselect, so its failure may concern the log
  // table and then answers with the log's site.
  const px_joined_table log{texts::log_table, &texts::log_failed};
  pgBind statement(conn);
  statement.bind(part_number);
  // This test and the choice of statement below must agree, or the number of bound values would
  // not fit the statement.
  if (version != 0) statement.bind(version);
  if (px_done ran = version == 0 ? run(statement, texts::all_latest_sql, texts::all_latest_failed, log)
                                 : run(statement, texts::all_version_sql, texts::all_version_failed, log);
      !ran)
    return ran.failure();
  if (statement.getResNrow() == 0) {
    noteNone(texts::all_none);
    return record_or_none{};
  }
  typename Kind::all_info record = Kind::readAll(statement, 0);
  // Counted from the end because the kinds differ in width: 18 columns for a material give 17, 13
  // for a document give 12.
  const int log_column = statement.getResNcol() - 1;
  // Without a log the record keeps whatever readAll left in that member, and the read continues.
  if (statement.getIsNull(0, log_column))
    noteNone(texts::log_none);
  else
    record.log = statement.get<std::string>(0, log_column);
  // Uses the row's version and not the argument: asked for 0 with version 4 as the latest, the
  // children of version 4 are read.
  if (px_done done = completeChildren(conn, record, part_number, record.version); !done)
    return done.failure();
  return record_or_none{std::move(record)};
}

template <class Kind>
px_result<bool> readExists(PGconn* conn, std::int64_t part_number, std::int32_t version) {
  using texts = px_part_read_texts<Kind>;
  pgBind statement(conn);
  if (px_done ran = runForVersion(statement, part_number, version, texts::exists_sql, texts::exists_failed);
      !ran)
    return ran.failure();
  // The row count is tested first, so the value is not fetched from an empty result.
  return statement.getResNrow() > 0 && statement.get<bool>(0, 0);
}

px_result<std::vector<mx_mat_bom_info>> readMatBom(PGconn* conn, std::int64_t part_number,
                                                   std::int32_t version) {
  // Without a latest version this yields 0, and the lines are then read under version 0.
  const px_result<std::int32_t> resolved = resolveVersion<px_mat_kind>(conn, part_number, version);
  if (!resolved) return resolved.failure();
  return readBomLines(conn, part_number, *resolved);
}

#define QV_PART_READERS(Kind)                                                                               \
  template px_result<std::vector<Kind::brief_info>> readBriefInfo<Kind>(PGconn*, const px_part_items&,      \
                                                                        bool);                              \
  template px_result<std::optional<Kind::all_info>> readAllInfo<Kind>(PGconn*, std::int64_t, std::int32_t); \
  template px_result<bool> readExists<Kind>(PGconn*, std::int64_t, std::int32_t);
// The template bodies are in this source file, so other files can link just against the
// instantiations listed here. A new kind needs its own line, besides its texts and a
// completeChildren overload.
QV_PART_READERS(px_mat_kind)
QV_PART_READERS(px_doc_kind)
QV_PART_READERS(px_sup_kind)
#undef QV_PART_READERS

}  // namespace work_query
