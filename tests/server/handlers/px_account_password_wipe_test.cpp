// The login and account-creation handlers leave no password in the worker's
// received frame, whether they served the request or refused its token.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/core/px_bufferPool.h"
#include "server/runtime/px_work_account.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::handler_harness;
using quorvex_test::pack;

bool headerIsBlank(const px_bufferPool& pool) {
  const char* data = pool.getHeaderData();
  // This is also true for a header of size 0, so the test checks separately that the size is
  // greater than zero.
  return std::all_of(data, data + pool.getHeaderSize(), [](char c) { return c == '\0'; });
}

TEST(AccountPasswordWipe, TheReceivedFrameHoldsNoPasswordAfterwards) {
  handler_harness h;
  if (!h.available()) GTEST_SKIP() << "no PostgreSQL test server";
  const px_token admin = h.login("admin", 2);
  px_token refused = admin;
  // Altering the session id alone makes a token that differs from a valid one in a single field.
  // It covers the path where the handler refuses before doing its work, which must blank the frame
  // too.
  refused.sessionId += 1000;
  const std::string password = "Secret-Typed-99";
  const struct {
    const char* what;
    px_handler handler;
    std::string header;
  } cases[] = {
      {"login", &work_acount::crqw_login, pack(400u, 1u, "nobody", password)},
      {"creation", &work_acount::crqw_create_new_account, pack(420u, admin, "wiped_user", password)},
      {"creation with a refused token", &work_acount::crqw_create_new_account,
       pack(420u, refused, "other_user", password)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.call(c.handler, c.header);
    EXPECT_GT(h.pool().getHeaderSize(), 0);
    // Checked straight after each call, while the pool still holds that request's frame.
    EXPECT_TRUE(headerIsBlank(h.pool()));
  }
}

}  // namespace
