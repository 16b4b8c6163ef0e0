/*
 * Exercises the session table directly, with no thread or socket. The manager reads its time
 * through a lambda over the fixture's `now`, so a test moves past expiry by adding seconds instead
 * of waiting. Tests log users in, then hand whole, stale or altered tokens back to the checking,
 * naming and logout calls. Session ids are small and get reused, so it is the random part of a
 * token that separates a former holder of an id from the present one.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "server/runtime/px_session.h"

namespace {

class SessionManagerTest : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library is already initialised and -1 on failure, so anything
  // from 0 up is fine when several suites share one process.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  // Declared before `sessions` so it already has its value when the manager is built. The lambda
  // holds `this` and reads the field on each call, which is why a plain `now +=` takes effect at
  // once.
  std::int64_t now = 1'700'000'000;
  px_session_manager sessions{[this] { return now; }};
};

TEST_F(SessionManagerTest, IdsStartAtOneAndTokensCarryTheLogin) {
  const px_token first = sessions.login(1, "alice", 8);
  const px_token second = sessions.login(1, "bob", 2);
  EXPECT_EQ(first.sessionId, 1u);
  EXPECT_EQ(second.sessionId, 2u);
  EXPECT_EQ(first.tenantId, 1u);
  EXPECT_EQ(first.role, 8);
  EXPECT_EQ(second.role, 2);
  EXPECT_TRUE(sessions.checkToken(first));
  EXPECT_TRUE(sessions.checkToken(second));
  EXPECT_EQ(sessions.getUserName(first), "alice");
  EXPECT_EQ(sessions.getUserName(second), "bob");
}

TEST_F(SessionManagerTest, LogoutByTokenEndsOnlyThatTokensSessionOnce) {
  const px_token alice = sessions.login(1, "alice", 8);
  EXPECT_TRUE(sessions.logoutToken(alice));
  // The freed id goes to the next new login; alice's old token must not end it.
  const px_token bob = sessions.login(1, "bob", 2);
  ASSERT_EQ(bob.sessionId, alice.sessionId);
  EXPECT_FALSE(sessions.logoutToken(alice));
  EXPECT_TRUE(sessions.checkToken(bob));
  // This lands exactly on the limit, which already counts as expired, so logging out with the
  // right token still answers false.
  now += px_session_manager::session_lifetime_s;
  EXPECT_FALSE(sessions.logoutToken(bob));  // expired
}

TEST_F(SessionManagerTest, ReloginRotatesTokenAndKeepsId) {
  const px_token first = sessions.login(1, "alice", 8);
  const px_token again = sessions.login(1, "alice", 8);
  EXPECT_EQ(again.sessionId, first.sessionId);
  // The id alone cannot show the change, because it stays the same. The earlier copy of the token
  // dies at the second login, leaving one live token for the account.
  EXPECT_NE(again, first);
  EXPECT_FALSE(sessions.checkToken(first));
  EXPECT_TRUE(sessions.checkToken(again));
}

TEST_F(SessionManagerTest, ExpiryIsNineHundredSecondsAndSlides) {
  const px_token token = sessions.login(1, "alice", 8);
  now += 899;
  EXPECT_TRUE(sessions.checkToken(token));  // moves the limit to now + 900
  now += 899;
  EXPECT_TRUE(sessions.checkToken(token));
  // With login at T the limits run T+900, then T+1799 after the first check and T+2698 after the
  // second. The second check happens at T+1798, which would fail if the limit did not slide, and
  // this step reaches T+2698 exactly.
  now += 900;
  EXPECT_FALSE(sessions.checkToken(token));
  // A refused check does not move the limit.
  now += 1;
  EXPECT_FALSE(sessions.checkToken(token));
}

TEST_F(SessionManagerTest, ExpiresExactlyAtTheLimit) {
  const px_token token = sessions.login(1, "alice", 8);
  now += 900;
  EXPECT_FALSE(sessions.checkToken(token));
  // The same account logging in again gets the same id back, live.
  const px_token renewed = sessions.login(1, "alice", 8);
  EXPECT_EQ(renewed.sessionId, token.sessionId);
  EXPECT_TRUE(sessions.checkToken(renewed));
}

TEST_F(SessionManagerTest, TokenDifferingInAnyPartIsRefused) {
  const px_token token = sessions.login(3, "alice", 8);
  struct variant {
    const char* what;
    void (*change)(px_token&);
  };
  // Each entry alters one part of a valid token. Bytes 0 and 31 are both ends of the random part,
  // so a comparison that stopped early or started late would let one of them through.
  const variant variants[] = {
      {"random byte 0", [](px_token& t) { t.random[0] ^= 1; }},
      {"random byte 31", [](px_token& t) { t.random[31] ^= 0x80; }},
      {"session id", [](px_token& t) { t.sessionId += 1; }},
      {"tenant id", [](px_token& t) { t.tenantId += 1; }},
      {"role", [](px_token& t) { t.role = 2; }},
  };
  for (const variant& v : variants) {
    px_token forged = token;
    v.change(forged);
    EXPECT_FALSE(sessions.checkToken(forged)) << v.what;
    EXPECT_EQ(sessions.getUserName(forged), "") << v.what;
  }
  EXPECT_FALSE(sessions.checkToken(px_token{}));
  // The refused attempts must leave the real session untouched.
  EXPECT_TRUE(sessions.checkToken(token));
}

TEST_F(SessionManagerTest, KeyIsTheTenantAndWholeName) {
  // Glued texts would make these two the same user.
  const px_token a = sessions.login(1, "2abc", 8);
  // Tenant 1 with "2abc" and tenant 12 with "abc" both join to "12abc".
  const px_token b = sessions.login(12, "abc", 8);
  EXPECT_NE(a.sessionId, b.sessionId);
  EXPECT_TRUE(sessions.checkToken(a));
  EXPECT_TRUE(sessions.checkToken(b));

  // The same name in two tenants is two sessions.
  const px_token t1 = sessions.login(1, "carol", 8);
  const px_token t2 = sessions.login(2, "carol", 8);
  EXPECT_NE(t1.sessionId, t2.sessionId);
  EXPECT_TRUE(sessions.checkToken(t1));
  EXPECT_TRUE(sessions.checkToken(t2));

  // Long names sharing a prefix stay two people, each kept whole.
  const std::string prefix(40, 'x');
  const px_token long1 = sessions.login(1, prefix + "1", 8);
  const px_token long2 = sessions.login(1, prefix + "2", 8);
  EXPECT_NE(long1.sessionId, long2.sessionId);
  EXPECT_TRUE(sessions.checkToken(long1));
  EXPECT_EQ(sessions.getUserName(long1), prefix + "1");
  EXPECT_EQ(sessions.getUserName(long2), prefix + "2");
}

TEST_F(SessionManagerTest, LogoutEndsTheSessionAndRecyclesItsId) {
  const px_token alice = sessions.login(1, "alice", 8);
  const px_token bob = sessions.login(1, "bob", 8);
  ASSERT_EQ(bob.sessionId, 2u);

  EXPECT_TRUE(sessions.logout(2));
  EXPECT_FALSE(sessions.checkToken(bob));
  EXPECT_EQ(sessions.getUserName(bob), "");
  EXPECT_TRUE(sessions.logout(2));  // already out: true, nothing changes
  EXPECT_FALSE(sessions.logout(99));
  EXPECT_TRUE(sessions.checkToken(alice));

  // The next new login reuses id 2; bob's old token stays refused.
  const px_token carol = sessions.login(1, "carol", 8);
  EXPECT_EQ(carol.sessionId, 2u);
  EXPECT_FALSE(sessions.checkToken(bob));
  EXPECT_EQ(sessions.getUserName(bob), "");
  EXPECT_EQ(sessions.getUserName(carol), "carol");

  // Bob logging in again gets a fresh id rather than carol's.
  const px_token bob2 = sessions.login(1, "bob", 8);
  EXPECT_EQ(bob2.sessionId, 3u);
  EXPECT_TRUE(sessions.checkToken(carol));
}

TEST_F(SessionManagerTest, RecycledIdsAreReusedLastInFirstOut) {
  for (const char* name : {"a", "b", "c"}) sessions.login(1, name, 8);
  EXPECT_TRUE(sessions.logout(1));
  EXPECT_TRUE(sessions.logout(3));
  // The freed ids form a stack: 1 is put on it, then 3, so 3 comes off first and 1 next. With the
  // stack empty, the third login takes the next unused id, 4.
  EXPECT_EQ(sessions.login(1, "d", 8).sessionId, 3u);
  EXPECT_EQ(sessions.login(1, "e", 8).sessionId, 1u);
  EXPECT_EQ(sessions.login(1, "f", 8).sessionId, 4u);
}

TEST(SessionManagerClock, ReadsWholeSecondsOfTheSystemClock) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t read = px_session_manager::getNowTimestamp();
  // `before` is cut to whole seconds, and the clock may tick over between the two readings, so one
  // second more is accepted.
  EXPECT_GE(read, before);
  EXPECT_LE(read, before + 1);
}

}  // namespace
