// Account creation in-process, on a real session thread and a scratch tenant
// database: each refusal with its code and text, and an account made once.
#include <gtest/gtest.h>

#include <string>

#include "server/runtime/px_work_account.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::status;

// Goes into both the packed request and the expected status, because a reply carries the number of
// the operation it answers.
constexpr std::uint64_t k_create = 420;

TEST(AccountCreation, RefusalsAndTheOneAccountMade) {
  quorvex_test::handler_harness h;
  QUORVEX_REQUIRE_DATABASE(h.database());
  const px_token admin = h.login("admin", 2);
  const px_token engineer = h.login("for_test_1", 8);
  const auto create = [&](const std::string& header) {
    return h.callStatus(&work_acount::crqw_create_new_account, header);
  };
  const std::string taken = "dead0b88_89ff_4ec3_8a94_14f111f85979:The user name already exists";
  const std::string empty =
      "8b3e61d4_2f7a_4c95_a0d8_5e19c7b24f63:The account name and the password must not be empty";
  // The rows run in order against one database, and the last depends on the one before:
  // "made_once" must exist before the same name is refused. Its second attempt carries a different
  // password so that the checks after the loop can tell whether a refused request changed the
  // account.
  const struct {
    const char* what;
    std::string header;
    mx_executeInfo expected;
  } cases[] = {
      {"an engineer", pack(k_create, engineer, "by_engineer", "Pw-12345"),
       status(k_create, 2, "You have no right to perform this operation")},
      {"a name that is no text", pack(k_create, admin, 42, "Pw-12345"),
       status(k_create, 0, "5d0a73e2_4c1b_4f86_9e57_b2c86d1f0a39:Failed to decode the request")},
      {"no name", pack(k_create, admin, "", "Pw-12345"), status(k_create, 0, empty)},
      {"no password", pack(k_create, admin, "no_password", ""), status(k_create, 0, empty)},
      {"a short request", pack(k_create, admin), status(k_create, 0, empty)},
      {"a control character", pack(k_create, admin, "tab\there", "Pw-12345"),
       status(k_create, 0,
              "a61f3c08_9d2e_4b57_8c14_e0b7d52a9f36:The account name must not contain control characters")},
      {"a seed account's name", pack(k_create, admin, "for_test_1", "Pw-12345"), status(k_create, 3, taken)},
      {"a new name", pack(k_create, admin, "made_once", "Pw-12345"),
       status(k_create, 1, "Success to create an account")},
      {"the same name again", pack(k_create, admin, "made_once", "Pw-67890"), status(k_create, 3, taken)},
  };
  for (const auto& c : cases) EXPECT_EQ(create(c.header), c.expected) << c.what;
  // Looks for two of the refused names together with the accepted one. A count of 1 shows that
  // neither refusal left a row and that the repeated request did not add a second.
  EXPECT_EQ(h.exec("select count(*) from tbl_employee where user_id in "
                   "('by_engineer', 'no_password', 'made_once')"),
            "1");
  EXPECT_TRUE(work_acount::isUserNameExist("made_once", h.tenantConnection()));
  // The first password still works and the second does not, so the refusal left the stored
  // password alone.
  EXPECT_TRUE(work_acount::verifyPassword("made_once", "Pw-12345", h.tenantConnection()));
  EXPECT_FALSE(work_acount::verifyPassword("made_once", "Pw-67890", h.tenantConnection()));
}

}  // namespace
