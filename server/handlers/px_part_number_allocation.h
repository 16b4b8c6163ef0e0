// Part-number allocation: the next free number of a prefix (the highest
// number among the kind's rows with that prefix plus one in base 33, or the
// prefix followed by "0001" for its first part), tried by inserting the new
// part's row with it.
//
// Creators of one kind and prefix queue on a transaction-scoped advisory
// lock taken before the highest number is read, so they never collide with
// each other. A number taken by a part of another prefix still collides on
// the primary key; such an attempt is rolled back to its savepoint, the
// worker sleeps 1 s after the first and 2 s after the second collision, and
// the third attempt's failure ends the allocation. A failed attempt is
// rolled back to its savepoint, so the caller's transaction stays usable.
//
// Runs inside the caller's open transaction. Thread-safety: called by the
// thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <string>

#include "server/handlers/px_part_row.h"
#include "server/protocol/px_letter_enums.h"

enum class px_allocation_status {
  allocated,      // the row is stored under `part_number`
  collided,       // three attempts failed (or the last failed in any way)
  insert_failed,  // an attempt failed other than by a taken number
  no_number,      // the prefix has no valid number (refused, or exhausted)
};

struct px_allocation {
  px_allocation_status status = px_allocation_status::insert_failed;
  std::int64_t part_number = 0;
  std::string message;  // the database's or the number type's message
  int attempts = 0;     // inserts tried; more than one means a collision
};

// Inserts the new part's row under a candidate number.
using px_insert_candidate = std::function<px_statement_outcome(std::int64_t candidate)>;

px_allocation allocatePartNumber(PGconn* conn, px_part_type type, const std::string& prefix,
                                 const px_insert_candidate& insert);
