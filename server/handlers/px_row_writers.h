// Row writers: the child rows of one part version (change log, attached
// files, links to other parts, bill of material), written from the client's
// records under the (part number, version) the caller names.
//
// Each list is written by one statement, whatever its length: the rows go as
// array parameters (binary format) that the statement unnests in list order.
// The one-row forms are lists of one.
//
// The writers run inside the caller's open transaction and never begin,
// commit or roll back. Each succeeds when every row was written or there was
// nothing to write (an empty log text or list runs no statement). A failed
// statement hands up the writer's site -- its critical log line names the
// child table, and its argument is the database's message -- with no reply
// text of its own: the caller names the reply (writeChildRows, px_part_row.h).
// Nothing is logged on the way up. The failure writes no row of the list and
// leaves the caller's transaction aborted, so the caller's commit undoes the
// whole change.
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/protocol/px_part_all_records.h"
#include "server/runtime/px_result.h"

namespace work_new {

// An empty log text writes no row.
px_done insert_new_record_into_tbl_material_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log);
px_done insert_new_record_into_tbl_document_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log);
px_done insert_new_record_into_tbl_supplier_log(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                const std::string& full_log);

// The files' hashes must name stored files (tbl_file); their sizes are not
// written.
px_done insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_mat_as_file_info& file);
px_done insert_new_record_into_tbl_document_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_doc_as_file_info& file);
px_done insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const mx_sup_as_file_info& file);
px_done insert_new_record_into_tbl_material_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_mat_as_file_info>& files);
px_done insert_new_record_into_tbl_document_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_doc_as_file_info>& files);
px_done insert_new_record_into_tbl_supplier_file(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                                 const std::vector<mx_sup_as_file_info>& files);

// Links name the other part by number only.
px_done insert_new_record_into_tbl_material_document_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const mx_mat_as_doc_info& doc);
px_done insert_new_record_into_tbl_material_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version, std::int64_t supplier_number);
px_done insert_new_record_into_tbl_document_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version, std::int64_t supplier_number);
px_done insert_new_record_into_tbl_material_document_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_mat_as_doc_info>& docs);
px_done insert_new_record_into_tbl_material_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_mat_as_sup_info>& sups);
px_done insert_new_record_into_tbl_document_supplier_link(PGconn* conn, std::int64_t part_number,
                                                          std::int32_t version,
                                                          const std::vector<mx_doc_as_sup_info>& sups);

// One row per line: the child's number, the quantity and the explicit
// substitutes (NULL when there are none). A line naming the owner as its
// child or substitute is refused before any statement runs.
px_done insert_new_record_into_tbl_bom(PGconn* conn, std::int64_t part_number, std::int32_t version,
                                       const std::vector<mx_mat_bom_info>& bom);

}  // namespace work_new
