// PQErrorCode: the outcome of one statement run through pgBind::execute, and
// the mapping from a PostgreSQL SQLSTATE to it.
//
// Pure functions over constant tables; safe to call from any thread.
#pragma once

#include <string>

enum class PQErrorCode : int {
  OK = 0,
  UNIQUE_VIOLATION = 1,
  FOREIGN_KEY_VIOLATION = 2,
  CHECK_VIOLATION = 3,
  NOT_NULL_VIOLATION = 4,
  EXCLUSION_VIOLATION = 5,
  SERIALIZATION_FAILURE = 6,
  DEADLOCK_DETECTED = 7,
  LOCK_NOT_AVAILABLE = 8,
  CONNECTION_FAILURE = 9,  // reserved: execute() never returns it
  SYNTAX_ERROR = 10,
  INVALID_PARAMETER_VALUE = 11,
  UNDEFINED_TABLE = 12,
  UNDEFINED_COLUMN = 13,
  INSUFFICIENT_PRIVILEGE = 14,
  UNKNOWN_ERROR = 15,
};

// Maps the SQLSTATE of a failed result; a null state is UNKNOWN_ERROR.
PQErrorCode pqErrorCodeFromSqlState(const char* sqlState);

// The enumerator's name ("OK", "UNIQUE_VIOLATION", ...), or
// "UNDEFINED_ENUM_VALUE" for a value outside the enumeration.
std::string pqErrorCodeName(PQErrorCode code);
