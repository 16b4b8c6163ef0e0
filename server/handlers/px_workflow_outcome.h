// The outcome of one workflow request's database work: its result, or the
// status reply (code and text) that refuses it. The site that refuses has
// already written its log line.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

class pgBind;
class px_transaction;

// Result codes of the workflow replies.
enum pl_workflow_code : std::uint64_t {
  WORKFLOW_FAILED = 0,
  WORKFLOW_NO_RIGHT = 2,
  WORKFLOW_DATABASE_FAILED = 11,
  WORKFLOW_REVIEW_REFUSED = 31,
  WORKFLOW_NOT_FOUND = 33,
  WORKFLOW_NOT_REJECTED = 54,
};

inline constexpr const char* pl_no_right_text = "You have no right to perform this operation";

struct pl_refusal {
  std::uint64_t code = WORKFLOW_FAILED;
  std::string text;
};

template <typename Result>
using pl_outcome = std::variant<Result, pl_refusal>;

template <typename Result>
const pl_refusal* refusalOf(const pl_outcome<Result>& outcome) {
  return std::get_if<pl_refusal>(&outcome);
}

// Logs a failed statement at critical level (`log` holds one "{}" for the
// database's message) and returns the refusal with `reply`.
pl_refusal failedStatement(std::uint64_t code, const char* log, const char* reply, const pgBind& statement);

// Begins or commits the transaction; on failure logs `text` with the driver's
// message and returns the refusal (code 11, `text`).
std::optional<pl_refusal> beginWork(px_transaction& transaction, const char* text);
std::optional<pl_refusal> commitWork(px_transaction& transaction, const char* text);
