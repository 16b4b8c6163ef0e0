/*
 * Covers password hashing and the limits put on the process. The hashing tests go from making and
 * verifying a hash, through reading its memory cost out of the string, to the budget that makes
 * hashes wait for memory. Tests that change process limits do so in a forked child and report
 * through its exit code, since a lowered limit would otherwise hold for every later test.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "server/runtime/px_password.h"
#include "server/runtime/px_process_limits.h"

namespace {

using namespace std::chrono_literals;

class PasswordTest : public ::testing::Test {
 protected:
  // sodium_init returns 1 when the library is already initialised and -1 on failure, so 0 and
  // above both pass.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(PasswordTest, NewHashesUseTheInteractiveLimitsAndVerify) {
  const auto hash = px_hash_password("right one");
  ASSERT_TRUE(hash);
  // rfind with position 0 can only match at the start, which makes this a prefix check.
  EXPECT_EQ(hash->rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u) << *hash;
  // The m= field counts KiB: 65536 << 10 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(px_hash_memory_of(*hash), std::size_t{65536} << 10);
  EXPECT_EQ(px_verify_password(*hash, "right one"), px_password_verdict::match);
  EXPECT_EQ(px_verify_password(*hash, "wrong one"), px_password_verdict::mismatch);
  EXPECT_EQ(px_verify_password(*hash, ""), px_password_verdict::mismatch);
}

TEST_F(PasswordTest, HashMemoryIsReadFromTheString) {
  EXPECT_EQ(px_hash_memory_of("$argon2id$v=19$m=1048576,t=4,p=1$c2FsdA$aGFzaA"), std::size_t{1} << 30);
  EXPECT_EQ(px_hash_memory_of("$argon2i$m=4096,t=3,p=1$c2FsdA$aGFzaA"), std::size_t{4096} << 10);
  EXPECT_FALSE(px_hash_memory_of("plain text"));
  EXPECT_FALSE(px_hash_memory_of("$argon2id$v=19$m=,t=4,p=1$x$y"));
}

TEST_F(PasswordTest, AHashThatCannotBeComputedIsAFailureNotAMismatch) {
  // A stored hash naming 1 GiB, checked by a process that may not map that
  // much: the check fails for want of memory, whatever the password.
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the cap leaves";
#endif
  // 43 base64 characters without padding stand for 32 bytes.
  const std::string big = "$argon2id$v=19$m=1048576,t=4,p=1$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A');
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit cap{std::size_t{768} << 20, std::size_t{768} << 20};
    setrlimit(RLIMIT_AS, &cap);
    px_hash_memory_budget budget;
    // _exit ends the child without running the exit handlers and buffers it inherited from the
    // test process.
    _exit(px_verify_password(big, "any", budget) == px_password_verdict::failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(px_verify_password("$argon2id$v=19$broken", "x"), px_password_verdict::failed);
}

TEST_F(PasswordTest, TheBudgetMakesHashesWaitForMemory) {
  px_hash_memory_budget budget(100);
  std::atomic<bool> second_in{false};
  std::thread second;
  {
    const px_hash_memory_budget::lease first(budget, 60);
    second = std::thread([&] {
      const px_hash_memory_budget::lease share(budget, 60);
      second_in = true;
    });
    // 60 + 60 is over 100, so the second lease has to wait. The pause gives its thread time to get
    // in wrongly.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(second_in.load());
    EXPECT_EQ(budget.inUse(), 60u);
  }
  // Joined outside the block: the first lease must end before the second thread can finish.
  second.join();
  EXPECT_TRUE(second_in.load());
  EXPECT_EQ(budget.inUse(), 0u);
  {
    // More than the whole budget runs alone instead of never.
    const px_hash_memory_budget::lease huge(budget, 1000);
    // The charge is cut to the budget, 100 and not 1000, and the same amount is given back.
    EXPECT_EQ(budget.inUse(), 100u);
  }
  EXPECT_EQ(budget.inUse(), 0u);
}

TEST_F(PasswordTest, WipeOverwritesTheBytes) {
  std::string password = "secret";
  px_wipe(password);
  // The length stays 6; only the contents are replaced.
  EXPECT_EQ(password, std::string(6, '\0'));
}

TEST(ProcessLimitsTest, NoCoreDumpsAndTheDescriptorLimitRaised) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t hard = limit.rlim_max;
    // Lowers the soft limit first, so that reaching the hard limit again proves it was raised.
    limit.rlim_cur = hard > 256 ? 256 : hard;
    setrlimit(RLIMIT_NOFILE, &limit);
    const bool raised = px_raise_descriptor_limit() == hard;
    const bool undumpable = px_forbid_core_dumps() && prctl(PR_GET_DUMPABLE) == 0;
    _exit(raised && undumpable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
