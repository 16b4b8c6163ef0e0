/*
 * Begins and commits a transaction and reports a failed database call: the driver's message goes
 * to the critical log, while the returned pl_refusal carries only the caller's text.
 */
#include "server/handlers/px_workflow_outcome.h"

#include <spdlog/spdlog.h>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"

pl_refusal failedStatement(px_result_code code, const char* log, const char* reply, const pgBind& statement) {
  // The format string arrives at run time, so fmt::runtime is needed to pass it.
  SPDLOG_CRITICAL(fmt::runtime(log), statement.getErrMsg());
  return {code, reply};
}

std::optional<pl_refusal> beginWork(px_transaction& transaction, const char* text) {
  if (transaction.begin()) return std::nullopt;
  SPDLOG_CRITICAL("{}:{}", text, transaction.errorMessage());
  return pl_refusal{px_result_code::DATABASE_FAILED, text};
}

std::optional<pl_refusal> commitWork(px_transaction& transaction, const char* text) {
  if (transaction.commit()) return std::nullopt;
  SPDLOG_CRITICAL("{}:{}", text, transaction.errorMessage());
  return pl_refusal{px_result_code::DATABASE_FAILED, text};
}
