/*
 * Checks the in-process request and reply records as default construction leaves them: the codes
 * of paired types, the empty starting values, and destruction through the shared base mx_WS_base.
 * The pairing test runs one template helper per request type, while the other two tests build
 * their records directly.
 */
#include "server/protocol/px_inproc_records.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

template <class Request, class Reply>
void expect_pair(px_inproc_code request_code) {
  // Both records are held as mx_WS_base, so the code read is the base member as the derived
  // record's construction left it. For P_REQUEST_USERNAME, 14, the reply must carry 15.
  std::unique_ptr<mx_WS_base> request = std::make_unique<Request>();
  std::unique_ptr<mx_WS_base> reply = std::make_unique<Reply>();
  EXPECT_EQ(request->code, request_code);
  EXPECT_EQ(static_cast<std::uint32_t>(reply->code), static_cast<std::uint32_t>(request_code) + 1);
}

TEST(InprocRecords, EveryReplyCarriesItsRequestCodePlusOne) {
  using code = px_inproc_code;
  expect_pair<mx_WS_request_lease, mx_SW_request_lease>(code::P_REQUEST_LEASE);
  expect_pair<mx_WS_get_existing_lease, mx_SW_get_existing_lease>(code::P_GET_EXISTING_LEASE);
  expect_pair<mx_WS_chunk_received, mx_SW_chunk_received>(code::P_CHUNK_RECEIVED);
  expect_pair<mx_WS_cleaning_list, mx_SW_cleaning_list>(code::P_GET_CLEANING_LIST);
  expect_pair<mx_WS_log_in, mx_SW_log_in>(code::P_LOG_IN);
  expect_pair<mx_WS_log_out, mx_SW_log_out>(code::P_LOG_OUT);
  expect_pair<mx_WS_verify_token, mx_SW_verify_token>(code::P_VERIFY_TOKEN);
  expect_pair<mx_WS_get_user_name, mx_SW_get_user_name>(code::P_REQUEST_USERNAME);
  // The pair checks are relative and would still pass if all codes moved together; this pins one
  // absolute value.
  EXPECT_EQ(static_cast<std::uint32_t>(code::P_REQUEST_USERNAME), 14u);
}

TEST(InprocRecords, DefaultsAreEmpty) {
  mx_SW_chunk_received chunk;
  EXPECT_TRUE(chunk.received_chunks.none());
  EXPECT_EQ(chunk.file_size, 0);
  EXPECT_EQ(static_cast<int>(chunk.result), 0);
  mx_WS_verify_token verify;
  EXPECT_EQ(verify.token, px_token{});
}

TEST(InprocRecords, DeletingThroughTheBaseReleasesTheList) {
  // Run under ASan: a non-virtual destructor would leak the list.
  auto* list = new mx_SW_cleaning_list;
  unsigned char bytes[32] = {1};
  for (int i = 0; i < 100; ++i) list->cleaning_list.emplace_back(i, px_BLAKE2bHash(bytes));
  mx_WS_base* base = list;
  delete base;
}

}  // namespace
