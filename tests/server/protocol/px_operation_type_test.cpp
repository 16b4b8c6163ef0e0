/*
 * Pins the numeric operation codes and the text that get_operation_type returns for them. The
 * first test casts raw numbers, including some listed as outside the catalogue, and expects either
 * a name or a fallback that carries the decimal code. The second works on enumerators alone and
 * checks the distance between a request and its reply.
 */
#include "server/protocol/px_operation_type.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

struct name_case {
  std::uint64_t code;
  const char* name;
};

TEST(OperationCatalogue, NamesTheMarkedCodesAndFallsBackForTheRest) {
  const name_case cases[] = {
      {0, "UNKNOWN"},
      {100, "EXECUTE_INFO"},
      {300, "CRQW_WORKER_THREAD_EXIT"},
      {400, "CRQW_LOGIN"},
      {401, "WRPC_LOGIN"},
      {560, "CRQW_CREATE_WFW"},
      {1331, "WRPC_QUERY_MAT_BRIEF_INFO_WITH_BOM"},
      {3030, "WRPC_UPLOAD_FILE_PREPARE"},
      {3050, "WRPC_UPLOAD_FILE_CHUNK_HEAD"},
      {50010, "MRPC_SEND_FILES"},
      // Codes the catalogue knows but does not name.
      {561, "UNKNOWN_ENUM_VALUE_561"},
      {570, "UNKNOWN_ENUM_VALUE_570"},
      {1130, "UNKNOWN_ENUM_VALUE_1130"},
      {1500, "UNKNOWN_ENUM_VALUE_1500"},
      {1760, "UNKNOWN_ENUM_VALUE_1760"},
      {4005, "UNKNOWN_ENUM_VALUE_4005"},
      {10000000, "UNKNOWN_ENUM_VALUE_10000000"},
      // Values outside the catalogue.
      {1302, "UNKNOWN_ENUM_VALUE_1302"},
      {std::numeric_limits<std::uint64_t>::max(), "UNKNOWN_ENUM_VALUE_18446744073709551615"},
  };
  for (const auto& c : cases) {
    // The cast lets a row hold a number without an enumerator; the maximum, 2^64-1, must come out
    // unsigned and not as -1.
    EXPECT_EQ(msg::get_operation_type(static_cast<px_operation_type>(c.code)), c.name) << c.code;
  }
}

TEST(OperationCatalogue, RepliesArePlusOneExceptTheUploads) {
  using op = px_operation_type;
  auto code = [](op o) { return static_cast<std::uint64_t>(o); };
  // Uploads leave a gap of ten: prepare 3020 is answered by 3030, chunk head 3040 by 3050.
  EXPECT_EQ(code(op::WRPC_UPLOAD_FILE_PREPARE), code(op::CRQW_UPLOAD_FILE_PREPARE) + 10);
  EXPECT_EQ(code(op::WRPC_UPLOAD_FILE_CHUNK_HEAD), code(op::CRQW_UPLOAD_FILE_CHUNK_HEAD) + 10);
  EXPECT_EQ(code(op::WRPC_DOWNLOAD_FILE_CHUNK), code(op::CRQW_DOWNLOAD_FILE_CHUNK) + 1);
  EXPECT_EQ(code(op::WRPC_CREATE_WFW), code(op::CRQW_CREATE_WFW) + 1);
  EXPECT_EQ(code(op::CRQW_PING), 10000000u);
  EXPECT_EQ(code(op::CRQW_SERVER_VERSION), 4005u);
}

}  // namespace
