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
// An allocation that ends without a number hands up one of the caller's
// sites (px_allocation_sites, constants that outlive the failure); nothing is
// logged on the way up.
//
// Runs inside the caller's open transaction. Thread-safety: called by the
// thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>

#include "server/handlers/px_part_kind.h"
#include "server/runtime/px_result.h"

// The caller's answers of an allocation that found no number.
struct px_allocation_sites {
  px_site collided;       // the third attempt failed, in whatever way ({}: the database's message)
  px_site no_number;      // the prefix has no (further) number: refused with the site's reply text
                          // followed by the number type's message
  px_site insert_failed;  // an earlier attempt failed other than by a taken number, or the prefix's
                          // lock or a savepoint failed ({}: the database's message)
};

struct px_allocated_number {
  std::int64_t part_number = 0;  // the new row is stored under it
  int attempts = 0;              // inserts tried; more than one means a collision
};

// Stores `row` (its prefix, version and states as the caller set them) under
// the allocated number, which it also writes into row.part_number; the
// modifier is `modifier`. Kind: px_mat_kind, px_doc_kind or px_sup_kind.
template <class Kind>
px_result<px_allocated_number> allocatePartNumber(PGconn* conn, typename Kind::all_info& row,
                                                  const std::string& modifier,
                                                  const px_allocation_sites& sites);
