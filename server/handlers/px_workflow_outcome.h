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

#include "server/protocol/px_result_code.h"

class pgBind;
class px_transaction;

inline constexpr const char* pl_no_right_text = "You have no right to perform this operation";

struct pl_refusal {
  px_result_code code = px_result_code::FAILED;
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
pl_refusal failedStatement(px_result_code code, const char* log, const char* reply, const pgBind& statement);

// Begins or commits the transaction; on failure logs `text` with the driver's
// message and returns the refusal (code 11, `text`).
std::optional<pl_refusal> beginWork(px_transaction& transaction, const char* text);
std::optional<pl_refusal> commitWork(px_transaction& transaction, const char* text);
