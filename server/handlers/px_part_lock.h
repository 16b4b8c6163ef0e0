// px_part_lock: the lock every change of a part takes before it reads the
// state it tests (newest version, check and release status, holder) and
// before it writes.
//
// The lock is a transaction-scoped advisory lock (pg_advisory_xact_lock) on
// one int8 key per kind and part number, part_number * 3 + kind index
// (material 0, document 1, supplier 2): unique, since part numbers are below
// 33^12, and apart from the two-int4 keys of the part-number allocation. A
// row lock would not do: under READ COMMITTED a row that the holder of the
// lock deleted and inserted again is not seen at all by a waiting
// SELECT ... FOR UPDATE, whereas the advisory lock is taken first and the
// state read after it sees the winner's commit.
//
// A change of several parts locks them with px_lockParts, which takes the
// locks in one global order -- ascending part number, then kind -- so that
// changes of overlapping parts queue instead of deadlocking. The locks are
// released when the transaction ends; outside a transaction they would end
// with the statement, so callers lock inside their px_transaction.
//
// Thread-safety: runs on the caller's connection, from the thread that owns
// it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <span>
#include <string>

#include "server/protocol/px_letter_enums.h"

// One part of one kind.
struct px_part_ref {
  px_part_type kind{};
  std::int64_t part_number = 0;
};

// The advisory key of a part.
std::int64_t px_partLockKey(px_part_type kind, std::int64_t part_number);

// Waits for and takes the lock of one part; false (with the database's
// message in `error` when given) when the statement failed.
bool px_lockPart(PGconn* conn, px_part_type kind, std::int64_t part_number, std::string* error = nullptr);

// Takes the locks of every part named, each once, in ascending (part number,
// kind) order; false at the first statement that failed.
bool px_lockParts(PGconn* conn, std::span<const px_part_ref> parts, std::string* error = nullptr);
