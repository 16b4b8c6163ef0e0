// The server's joined operation table: every code a request code of the
// catalogue, each once, and each handler's request record preset to its own
// code (a request whose code does not decode is answered for the row's code).
#include "server/handlers/px_handler_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "server/protocol/px_operation_type.h"
#include "tests/support/handler_harness.h"

namespace {

// Request codes of the catalogue (enumerators named CRQW_...).
std::map<std::uint64_t, std::string> requestCodes() {
  std::map<std::uint64_t, std::string> codes;
#define QV_COLLECT(name, value, named) \
  if (std::string_view(#name).rfind("CRQW_", 0) == 0) codes[value] = #name;
  QUORVEX_OPERATION_TABLE(QV_COLLECT)
#undef QV_COLLECT
  return codes;
}

TEST(HandlerTable, CodesAreUniqueRequestCodesOfTheCatalogue) {
  const auto catalogue = requestCodes();
  std::set<std::uint64_t> seen;
  for (const px_handler_entry& row : work_handlers::operationTable()) {
    EXPECT_TRUE(catalogue.count(row.op)) << row.op << " is not a request code";
    EXPECT_TRUE(seen.insert(row.op).second) << row.op << " is served twice";
  }
  for (std::uint64_t served : {400u, 430u, 1300u, 1600u, 1760u, 4000u, 4005u})
    EXPECT_TRUE(seen.count(served));
}

TEST(HandlerTable, EachHandlersRequestIsPresetToItsOwnCode) {
  quorvex_test::handler_harness h;
  QUORVEX_REQUIRE_DATABASE(h.database());
  // An array whose code does not decode: the record keeps its preset code.
  const std::string header = quorvex_test::pack(std::string("not a code"));
  for (const px_handler_entry& row : work_handlers::operationTable()) {
    if (row.op == code(px_operation_type::CRQW_SERVER_VERSION)) continue;  // two raw frames, no record
    const auto frames = h.call(row.handler, header);
    ASSERT_FALSE(frames.empty()) << row.op;
    const mx_executeInfo answer = quorvex_test::status_of(frames[0]);
    EXPECT_EQ(static_cast<std::uint64_t>(answer.request_op), row.op) << answer.message;
  }
}

}  // namespace
