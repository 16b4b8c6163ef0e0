#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/runtime/px_upload_assembly.h"

namespace {

px_BLAKE2bHash oneShot(const std::string& bytes) {
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  return px_BLAKE2bHash(out);
}

const std::string k_chunks[] = {"first chunk,", "second chunk,", "last"};

struct arrival {
  const char* name;
  std::vector<int> order;  // chunk indexes in the order they are appended
  int failing_write;       // index of the append whose write fails, -1 for none
  bool digest_known;       // the running digest is the whole file's
};

// The running digest holds only for the plan order, each chunk once, every
// write done; anything else leaves the completion to read the file.
TEST(UploadAssembly, RunningDigestOnlyForChunksInPlanOrder) {
  ASSERT_GE(sodium_init(), 0);
  const arrival cases[] = {
      {"in order", {0, 1, 2}, -1, true},           {"out of order", {1, 0, 2}, -1, false},
      {"one sent again", {0, 1, 1, 2}, -1, false}, {"first sent again", {0, 0, 1, 2}, -1, false},
      {"a chunk missing", {0, 2}, -1, false},      {"a write failed", {0, 1, 2}, 1, false},
  };
  for (const arrival& c : cases) {
    px_upload_assembly assembly;
    for (std::size_t n = 0; n < c.order.size(); ++n) {
      const std::string& bytes = k_chunks[c.order[n]];
      const bool fails = static_cast<int>(n) == c.failing_write;
      const auto expected =
          fails ? px_upload_assembly::px_append::write_failed : px_upload_assembly::px_append::written;
      EXPECT_EQ(assembly
                    .append(c.order[n], bytes.data(), static_cast<std::int64_t>(bytes.size()),
                            [&] { return !fails; })
                    .result(),
                expected)
          << c.name;
    }
    const auto whole = assembly.digest(3);
    EXPECT_EQ(whole.has_value(), c.digest_known) << c.name;
    if (whole) {
      EXPECT_EQ(*whole, oneShot(k_chunks[0] + k_chunks[1] + k_chunks[2])) << c.name;
    }
    // The digest is given once.
    EXPECT_FALSE(assembly.digest(3).has_value()) << c.name;
  }
}

// A chunk is fed when its turn finishes, and the next chunk's turn waits for
// that, so a late finish keeps the order.
TEST(UploadAssembly, NextTurnWaitsForTheFeedOfTheLastOne) {
  px_upload_assembly assembly;
  auto first = assembly.append(0, k_chunks[0].data(), static_cast<std::int64_t>(k_chunks[0].size()),
                               [] { return true; });
  std::atomic<bool> second_written{false};
  std::thread next([&] {
    assembly.append(1, k_chunks[1].data(), static_cast<std::int64_t>(k_chunks[1].size()),
                    [&] { return second_written = true; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(second_written.load());
  first.finish();
  next.join();
  EXPECT_TRUE(second_written.load());
  assembly.append(2, k_chunks[2].data(), static_cast<std::int64_t>(k_chunks[2].size()), [] { return true; });
  EXPECT_EQ(assembly.digest(3), oneShot(k_chunks[0] + k_chunks[1] + k_chunks[2]));
}

TEST(UploadAssembly, RetiredAssemblyWritesNothing) {
  px_upload_assembly assembly;
  assembly.retire();
  bool written = false;
  EXPECT_EQ(assembly.append(0, "x", 1, [&] { return written = true; }).result(),
            px_upload_assembly::px_append::retired);
  EXPECT_FALSE(written);
  EXPECT_FALSE(assembly.digest(1).has_value());
}

}  // namespace
