// px_result_code: the result codes that travel in the third member of the
// status reply mx_executeInfo [100, request op, code, text].
//
// Each code keeps its protocol value; handlers name codes by these
// enumerators, never by number. Codes of one operation only are named after
// what they report there.
//
// Thread-safety: constants.
#pragma once

#include <cstdint>

enum class px_result_code : std::uint64_t {
  FAILED = 0,                // a failure without a code of its own
  SUCCESS = 1,               // done; also the ping answer
  NO_RIGHT = 2,              // the caller's role does not allow the operation
  NAME_TAKEN = 3,            // the account name exists already
  NAME_NOT_FOUND = 5,        // no such account
  TENANT_UNKNOWN = 6,        // no such tenant
  CREDENTIALS_REFUSED = 7,   // wrong password or disabled account
  TOKEN_REFUSED = 8,         // "incorrect token"
  DATABASE_FAILED = 11,      // a statement failed, or the server could not finish the request
  NOT_NEWEST = 14,           // check-in, update: the record's version is not the part's newest
  NOT_DESIGN = 15,           // check-in, update: the newest version is not in design status
  NOT_CHECKED_OUT = 16,      // check-in, update: the newest version is not checked out
  CHECKOUT_NOT_NEWEST = 17,  // check-out: the version is not the part's newest
  RELEASED = 18,             // check-out: the newest version is not in design status
  CHECKED_OUT_ALREADY = 19,  // check-out: the newest version is checked out already
  UNDO_REFUSED = 20,         // undo check-out: not the newest, not checked out, or not in design status
  REVIEW_REFUSED = 31,       // a part of a new workflow may not go under review
  QUERY_FAILED = 32,         // a search or version-list statement failed (where the operation says so)
  NOT_FOUND = 33,            // nothing was found
  CHUNK_HASH_MISMATCH = 51,  // an uploaded chunk does not match its hash
  DISK_READ_FAILED = 53,     // a stored file could not be read
  NOT_REJECTED = 54,         // abandoning a workflow that is not rejected
};

constexpr std::uint64_t to_code(px_result_code code) { return static_cast<std::uint64_t>(code); }
