// The part record readers: rows of the part tables and their child tables
// (log, files, BOM, links) turned into wire records, once for all three kinds
// as templates over the kind (px_part_kind.h).
//
// Every reader runs on the connection its caller passes (not owned), opens no
// transaction of its own (inside the caller's transaction it sees the
// caller's uncommitted rows), never throws for a failed statement and never
// sends anything. Version 0 means the part's is_latest row.
//
// A full record costs one statement per child table, whatever the number of
// BOM lines and links: the BOM lines come with their children's brief rows
// and has_bom, the links with the linked parts' latest rows, and the row of
// readAllInfo with its log. A material record is read in 6 statements
// (readAllInfo: row and log, BOM, document links, supplier links, files),
// plus one newest-version lookup when version 0 is asked for a child reader
// on its own.
//
// A reader hands up a px_result: its value, or the failure of the statement
// that failed (its site and the database's message), which the handler
// answers -- and logs -- once, so that a failed nested read is answered with
// code 11 instead of a record with a member silently missing. Finding
// nothing is a value (an empty list, nullopt, version 0), not a failure; the
// reader notes it in the log at warn level where it meets it. A statement
// that reads two tables fails with the site of the table the database's
// message names (the linked or child rows, the log), else with its own.
//
// BOM lines and links are all-or-nothing: one child or linked part without an
// is_latest row empties the whole member (not a failure).
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "server/handlers/px_part_kind.h"
#include "server/protocol/px_part_all_records.h"
#include "server/protocol/px_part_brief_records.h"
#include "server/runtime/px_result.h"

using px_part_items = std::vector<mx_part_number_version>;

namespace work_query {

// newest: the is_latest row of each listed number (versions ignored);
// otherwise exactly the listed pairs. A number listed twice comes twice.
template <class Kind>
px_result<std::vector<typename Kind::brief_info>> readBriefInfo(PGconn* conn, const px_part_items& items,
                                                                bool newest);
// The row with its log and children; nullopt when the row does not exist.
template <class Kind>
px_result<std::optional<typename Kind::all_info>> readAllInfo(PGconn* conn, std::int64_t part_number,
                                                              std::int32_t version);
// Log and children of a record whose own columns are filled; a failure
// leaves the record partly filled.
px_done completeRecord(PGconn* conn, mx_mat_all_info& record, std::int64_t part_number, std::int32_t version);
px_done completeRecord(PGconn* conn, mx_doc_all_info& record, std::int64_t part_number, std::int32_t version);
px_done completeRecord(PGconn* conn, mx_sup_all_info& record, std::int64_t part_number, std::int32_t version);
// Version 0 finds nothing here.
template <class Kind>
px_result<bool> readExists(PGconn* conn, std::int64_t part_number, std::int32_t version);

// The BOM lines of a material version, in the table's order.
px_result<std::vector<mx_mat_bom_info>> readMatBom(PGconn* conn, std::int64_t part_number,
                                                   std::int32_t version);

}  // namespace work_query
