/*
 * Turns the five-character SQLSTATE of a failed statement into a PQErrorCode, and a code into its
 * printable name. The mapping tries a table of exact states first, then the syntax error and the
 * whole class 22, then a second exact table, and falls back to UNKNOWN_ERROR.
 */
#include "server/core/pgErrorCode.h"

#include <array>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// Checked in order; the first match wins.
constexpr std::array<std::pair<std::string_view, PQErrorCode>, 8> kExactStates{{
    {"23505", PQErrorCode::UNIQUE_VIOLATION},
    {"23503", PQErrorCode::FOREIGN_KEY_VIOLATION},
    {"23514", PQErrorCode::CHECK_VIOLATION},
    {"23502", PQErrorCode::NOT_NULL_VIOLATION},
    {"23P01", PQErrorCode::EXCLUSION_VIOLATION},
    {"40001", PQErrorCode::SERIALIZATION_FAILURE},
    {"40P01", PQErrorCode::DEADLOCK_DETECTED},
    {"55P03", PQErrorCode::LOCK_NOT_AVAILABLE},
}};

constexpr std::array<std::pair<std::string_view, PQErrorCode>, 3> kLateExactStates{{
    {"42P01", PQErrorCode::UNDEFINED_TABLE},
    {"42703", PQErrorCode::UNDEFINED_COLUMN},
    {"42501", PQErrorCode::INSUFFICIENT_PRIVILEGE},
}};

// Indexed by the numeric value of the enum, so the order here must follow PQErrorCode; a new code
// needs its name at the same position.
constexpr std::array<std::string_view, 16> kNames{
    "OK",
    "UNIQUE_VIOLATION",
    "FOREIGN_KEY_VIOLATION",
    "CHECK_VIOLATION",
    "NOT_NULL_VIOLATION",
    "EXCLUSION_VIOLATION",
    "SERIALIZATION_FAILURE",
    "DEADLOCK_DETECTED",
    "LOCK_NOT_AVAILABLE",
    "CONNECTION_FAILURE",
    "SYNTAX_ERROR",
    "INVALID_PARAMETER_VALUE",
    "UNDEFINED_TABLE",
    "UNDEFINED_COLUMN",
    "INSUFFICIENT_PRIVILEGE",
    "UNKNOWN_ERROR",
};

template <typename Table>
bool lookUp(const Table& table, std::string_view state, PQErrorCode& out) {
  for (const auto& [text, code] : table) {
    if (text == state) {
      out = code;
      return true;
    }
  }
  return false;
}

}  // namespace

PQErrorCode pqErrorCodeFromSqlState(const char* sqlState) {
  if (sqlState == nullptr) return PQErrorCode::UNKNOWN_ERROR;
  const std::string_view state(sqlState);
  PQErrorCode code = PQErrorCode::UNKNOWN_ERROR;
  if (lookUp(kExactStates, state, code)) return code;
  if (state.substr(0, 5) == "42601") return PQErrorCode::SYNTAX_ERROR;
  // The first two characters are the SQLSTATE class, here data exceptions: 22P02 and 22003 both
  // end here.
  if (state.substr(0, 2) == "22") return PQErrorCode::INVALID_PARAMETER_VALUE;
  if (lookUp(kLateExactStates, state, code)) return code;
  return PQErrorCode::UNKNOWN_ERROR;
}

std::string pqErrorCodeName(PQErrorCode code) {
  const auto index = static_cast<int>(code);
  // Covers a value cast from an integer outside the enum, which would index past the table.
  if (index < 0 || index >= static_cast<int>(kNames.size())) return "UNDEFINED_ENUM_VALUE";
  return std::string(kNames[static_cast<std::size_t>(index)]);
}
