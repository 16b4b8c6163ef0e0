// The row of one part version and its child rows, written from a client's
// full record: the part table's row takes every column from the record but
// the modifier, which is the acting user's account name, and the time and
// latest marks, which the table's defaults give (now, latest, not
// released-latest). Callers set the record's number, version and states to
// what they store before calling.
//
// A refused row hands up the caller's site with the database's message;
// `taken` tells a key in use (a unique violation) from other refusals, for
// the part-number allocation, which then tries the next number.
//
// writeChildRows writes the record's log, files, links and BOM under the
// given owner through the row writers, one statement per child table that
// has rows, in one fixed order per kind, and stops at the first failure. The
// failure is the writer's site (its log line names the child table, with the
// database's message) answered with the caller's reply text and code 11.
//
// Everything runs inside the caller's open transaction. Thread-safety: called
// by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "server/protocol/px_part_all_records.h"
#include "server/runtime/px_result.h"

// The caller's sites of a refused part row ({} of each: the database's
// message).
struct px_row_insert_sites {
  const px_site& refused;          // any refusal but a key in use
  const px_site& taken = refused;  // the row's (part number, version) is in use
};

namespace work_new {

px_done insertPartRow(PGconn* conn, const mx_mat_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites);
px_done insertPartRow(PGconn* conn, const mx_doc_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites);
px_done insertPartRow(PGconn* conn, const mx_sup_all_info& row, const std::string& modifier,
                      const px_row_insert_sites& sites);

// Material: log, files, document links, supplier links, BOM. Document: log,
// supplier links, files. Supplier: log, files. `reply`: the text a failed
// child row is answered with.
px_done writeChildRows(PGconn* conn, const mx_mat_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply);
px_done writeChildRows(PGconn* conn, const mx_doc_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply);
px_done writeChildRows(PGconn* conn, const mx_sup_all_info& record, std::int64_t part_number,
                       std::int32_t version, std::string_view reply);

}  // namespace work_new
