// The part record readers: rows of the part tables and their child tables
// (log, files, BOM, links) turned into wire records, once for all three kinds
// as templates over the kind (px_part_kind.h), and the named readers of each
// kind as one-line adapters.
//
// Every reader runs on the connection its caller passes (not owned), opens no
// transaction of its own (inside the caller's transaction it sees the
// caller's uncommitted rows), never throws for a failed statement and never
// sends anything. Version 0 means the part's is_latest row.
//
// The px_read results tell a failed statement (`failure`: the site of the
// statement that failed, already logged) from finding nothing (an empty
// value), so that a handler can answer a failed nested read with code 11
// instead of sending a record with a member silently missing. The named
// adapters of the second half give the plain results (empty = failed or
// nothing found) for callers that need no more.
//
// BOM lines and links are all-or-nothing: one child or linked part without an
// is_latest row empties the whole member (not a failure).
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/handlers/px_part_kind.h"
#include "server/protocol/px_part_all_records.h"
#include "server/protocol/px_part_brief_records.h"
#include "server/runtime/px_site.h"

template <class T>
struct px_read {
  T value{};
  const px_site* failure = nullptr;  // the failed statement's site; null when every statement ran
  bool failed() const { return failure != nullptr; }
};

using px_part_items = std::vector<mx_part_number_version>;

namespace work_query {

// The version of the is_latest row; 0 when there is none.
template <class Kind>
px_read<std::int32_t> readNewestVersion(PGconn* conn, std::int64_t part_number);
// full_log of the version; nullopt when it has no log row.
template <class Kind>
px_read<std::optional<std::string>> readLog(PGconn* conn, std::int64_t part_number, std::int32_t version);
template <class Kind>
px_read<std::vector<typename Kind::file_info>> readFiles(PGconn* conn, std::int64_t part_number,
                                                         std::int32_t version);
// newest: the is_latest row of each listed number (versions ignored);
// otherwise exactly the listed pairs. A number listed twice comes twice.
template <class Kind>
px_read<std::vector<typename Kind::brief_info>> readBriefInfo(PGconn* conn, const px_part_items& items,
                                                              bool newest);
// The row with its log and children; nullopt when the row does not exist.
template <class Kind>
px_read<std::optional<typename Kind::all_info>> readAllInfo(PGconn* conn, std::int64_t part_number,
                                                            std::int32_t version);
// Log and children of a record whose own columns are filled; a failure
// leaves the record partly filled.
const px_site* completeRecord(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number,
                              std::int32_t version);
const px_site* completeRecord(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number,
                              std::int32_t version);
const px_site* completeRecord(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number,
                              std::int32_t version);
template <class Kind>
px_read<std::vector<mx_part_status>> readStatus(PGconn* conn, const std::vector<std::int64_t>& part_numbers);
// Version 0 finds nothing here.
template <class Kind>
px_read<bool> readExists(PGconn* conn, std::int64_t part_number, std::int32_t version);

px_read<std::vector<mx_mat_bom_info>> readMatBom(PGconn* conn, std::int64_t part_number,
                                                 std::int32_t version);
px_read<bool> readHasBom(PGconn* conn, std::int64_t part_number, std::int32_t version);

// Named readers (empty / 0 / false = failed or nothing found).
std::int32_t getMatNewestVersion(PGconn* conn, std::int64_t part_number);
std::optional<std::string> getMatLog(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::optional<std::vector<mx_mat_bom_info>> getMatBomInfo(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version);
std::optional<std::vector<mx_mat_as_doc_info>> getMatAsDocInfo(PGconn* conn, std::int64_t part_number,
                                                               std::int32_t version);
std::optional<std::vector<mx_mat_as_sup_info>> getMatAsSupInfo(PGconn* conn, std::int64_t part_number,
                                                               std::int32_t version);
std::optional<std::vector<mx_mat_as_file_info>> getMatAsFileInfo(PGconn* conn, std::int64_t part_number,
                                                                 std::int32_t version);
std::vector<mx_mat_brief_info> getMatBriefInfo(PGconn* conn, const px_part_items& items, bool newest);
std::optional<mx_mat_all_info> getMatAllInfo(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::vector<mx_part_status> getMatStatus(PGconn* conn, const std::vector<std::int64_t>& part_numbers);
bool isExistMatSpVersion(PGconn* conn, std::int64_t part_number, std::int32_t version);
bool hasBom(PGconn* conn, std::int64_t part_number, std::int32_t version);

std::int32_t getDocNewestVersion(PGconn* conn, std::int64_t part_number);
std::optional<std::string> getDocLog(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::optional<std::vector<mx_doc_as_sup_info>> getDocAsSupInfo(PGconn* conn, std::int64_t part_number,
                                                               std::int32_t version);
std::optional<std::vector<mx_doc_as_file_info>> getDocAsFileInfo(PGconn* conn, std::int64_t part_number,
                                                                 std::int32_t version);
std::vector<mx_doc_brief_info> getDocBriefInfo(PGconn* conn, const px_part_items& items, bool newest);
std::optional<mx_doc_all_info> getDocAllInfo(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::vector<mx_part_status> getDocStatus(PGconn* conn, const std::vector<std::int64_t>& part_numbers);
bool isExistDocSpVersion(PGconn* conn, std::int64_t part_number, std::int32_t version);

std::int32_t getSupNewestVersion(PGconn* conn, std::int64_t part_number);
std::optional<std::string> getSupLog(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::optional<std::vector<mx_sup_as_file_info>> getSupAsFileInfo(PGconn* conn, std::int64_t part_number,
                                                                 std::int32_t version);
std::vector<mx_sup_brief_info> getSupBriefInfo(PGconn* conn, const px_part_items& items, bool newest);
std::optional<mx_sup_all_info> getSupAllInfo(PGconn* conn, std::int64_t part_number, std::int32_t version);
std::vector<mx_part_status> getSupStatus(PGconn* conn, const std::vector<std::int64_t>& part_numbers);
bool isExistSupSpVersion(PGconn* conn, std::int64_t part_number, std::int32_t version);

}  // namespace work_query
