// The row of one part version and its child rows, written from a client's
// full record: the part table's row takes every column from the record but
// the modifier, which is the acting user's account name, and the time and
// latest marks, which the table's defaults give (now, latest, not
// released-latest). Callers set the record's number, version and states to
// what they store before calling.
//
// writeChildRows writes the record's log, files, links and BOM under the
// given owner through the row writers, one statement per child table that
// has rows, in one fixed order per kind, and stops at the first failure
// (already logged by the writer).
//
// Everything runs inside the caller's open transaction. Thread-safety: called
// by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "server/core/pgErrorCode.h"
#include "server/protocol/px_part_all_records.h"

struct px_statement_outcome {
  PQErrorCode code = PQErrorCode::OK;
  std::string message;  // the database's message when the statement failed
  bool ok() const { return code == PQErrorCode::OK; }
};

namespace work_new {

px_statement_outcome insertPartRow(PGconn* conn, const mx_mat_all_info& row, const std::string& modifier);
px_statement_outcome insertPartRow(PGconn* conn, const mx_doc_all_info& row, const std::string& modifier);
px_statement_outcome insertPartRow(PGconn* conn, const mx_sup_all_info& row, const std::string& modifier);

// Material: log, files, document links, supplier links, BOM. Document: log,
// supplier links, files. Supplier: log, files.
bool writeChildRows(PGconn* conn, const mx_mat_all_info& record, std::int64_t part_number,
                    std::int32_t version);
bool writeChildRows(PGconn* conn, const mx_doc_all_info& record, std::int64_t part_number,
                    std::int32_t version);
bool writeChildRows(PGconn* conn, const mx_sup_all_info& record, std::int64_t part_number,
                    std::int32_t version);

}  // namespace work_new
