// The material record the check-in benchmarks send (10 BOM lines, a document
// and two supplier links, three files) and the rows it needs in a tenant
// database.
//
// Thread-safe: plain functions; seeding uses the caller's connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "server/protocol/px_part_all_records.h"

// The record of part `pn` at `version`, as a client checks it in.
mx_mat_all_info benchCheckinRecord(std::int64_t pn, std::int32_t version);

// Stored files 1 to 3, the BOM children 900000-900009, document 800001 and
// suppliers 700001-700002 (each once), and `count` materials from `first`
// at A.1 modified by `modifier` in check state `check_status`, each with the
// record's children. Throws when a statement fails.
void benchSeedCheckinParts(PGconn* conn, std::int64_t first, int count, const std::string& modifier,
                           char check_status);
