/*
 * Exercises the manager that grants upload leases, each found by tenant and file digest and held
 * by one user. A lease starts as 'U', becomes 'C' once all its chunks are reported, and turns to
 * 'F' when it is given up for being idle. Tests request a lease, report chunks, and then look at
 * the returned pair and at the lease itself, which the manager shares with its callers. Time comes
 * from a variable of the fixture, so idle limits are reached by adding seconds to it, not by
 * waiting.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/runtime/px_upload_lease.h"

namespace {

using namespace std::chrono_literals;

// Equal fills give equal digests and different fills different ones, so a small number is enough
// to name a file.
px_BLAKE2bHash digest(unsigned char fill) {
  std::array<unsigned char, 32> bytes{};
  bytes.fill(fill);
  return px_BLAKE2bHash(bytes);
}

class LeaseManagerTest : public ::testing::Test {
 protected:
  // Has to stay declared before leases, whose clock reads it.
  px_uploadSessionManager::clock::time_point now{std::chrono::hours(1000)};

  // The clock captures the fixture and reads now on each call, so a manager sees later changes at
  // once but must not outlive the fixture.
  px_uploadSessionManager make(px_upload_size_tables sizes = {}) {
    return px_uploadSessionManager(std::move(sizes), [this] { return now; });
  }

  // A manager whose accounts may hold `cap` uploading leases each.
  px_uploadSessionManager makeCapped(std::int32_t cap) {
    px_upload_size_tables sizes;
    sizes.openLeasesPerAccount = cap;
    return make(std::move(sizes));
  }

  px_uploadSessionManager leases = make();
  const px_BLAKE2bHash file = digest(0xab);
};

TEST_F(LeaseManagerTest, SizingOfNewLeases) {
  // Up to the single-upload limit the whole file is one chunk; above it the count is rounded up.
  // For example 2,097,153 bytes are eight chunks of 262,144 and one byte more, hence 9, while
  // 20,971,520 divides evenly into 80.
  struct sizing {
    std::int64_t total;
    std::int64_t chunkSize;
    std::int64_t chunkCount;
  };
  // Default sizes: chunks of 262,144 bytes above a single upload of 2 MiB.
  const sizing cases[] = {
      {1, 1, 1},
      {300'000, 300'000, 1},
      {2'097'152, 2'097'152, 1},
      {2'097'153, 262'144, 9},
      {5'000'000, 262'144, 20},
      {20'971'520, 262'144, 80},
  };
  for (const sizing& c : cases) {
    // The remainder keeps the fill within one byte. Two sizes sharing a digest would do no harm,
    // because each lease is dropped before the next case.
    const px_BLAKE2bHash key = digest(static_cast<unsigned char>(c.total % 251));
    auto [granted, lease] = leases.request_lease(1, "alice", key, c.total);
    ASSERT_TRUE(granted) << c.total;
    ASSERT_TRUE(lease) << c.total;
    EXPECT_EQ(lease->totalSize, c.total);
    EXPECT_EQ(lease->chunkSize, c.chunkSize) << c.total;
    EXPECT_EQ(lease->chunkCount, c.chunkCount) << c.total;
    EXPECT_EQ(lease->status, 'U');
    EXPECT_TRUE(lease->received.none());
    leases.drop_lease(1, "alice", key);
  }
}

TEST_F(LeaseManagerTest, RefusedSizesMakeNoLease) {
  // 2 MiB chunks, no single upload above 1 KiB, so the chunk count decides;
  // the tenant allows files up to 2 GiB - 1 in its settings.
  px_uploadSessionManager small_chunks = make({{{7, 1024}}, {{7, 1024}}, {{7, 2'147'483'647}}});
  // Tenant 7 has chunks of 1,024 bytes, so 1,048,577 bytes would need 1,025 chunks and are refused
  // although its size limit allows them.
  struct refused {
    std::uint64_t tenant;
    std::int64_t total;
    const char* why;
  };
  const refused cases[] = {
      {1, 0, "empty file"},
      {1, -1, "negative size"},
      {1, 20'971'521, "above the default maximum upload size"},
      {1, 2'147'483'648, "beyond 32 bits"},
      {7, 1024 * 1024 + 1, "more than 1024 chunks"},
  };
  for (const refused& c : cases) {
    px_uploadSessionManager& manager = c.tenant == 7 ? small_chunks : leases;
    auto [granted, lease] = manager.request_lease(c.tenant, "alice", file, c.total);
    EXPECT_FALSE(granted) << c.why;
    EXPECT_FALSE(lease) << c.why;
    // A refusal must leave nothing behind, or a later valid request for the same file would run
    // into it.
    EXPECT_FALSE(manager.get_existing_lease(c.tenant, "alice", file).first) << c.why;
    EXPECT_EQ(manager.size(), 0u) << c.why;
  }
  // Exactly 1024 chunks is allowed.
  auto [granted, lease] = small_chunks.request_lease(7, "alice", file, 1024 * 1024);
  EXPECT_TRUE(granted);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->chunkCount, 1024);
}

TEST_F(LeaseManagerTest, TenantSizeTablesAndDefaults) {
  // The three tables hold the chunk size, the single-upload limit and the upload limit by tenant.
  // Each falls back to its default separately: tenant 5 sets only a chunk size.
  px_uploadSessionManager configured = make({{{5, 1024}, {2, 4096}}, {{2, 8192}}, {{2, 65536}}});
  EXPECT_EQ(configured.getChunkSize(2), 4096);
  EXPECT_EQ(configured.getChunkSize(5), 1024);
  EXPECT_EQ(configured.getMaxSingleUploadSize(2), 8192);
  EXPECT_EQ(configured.getMaxUploadSize(2), 65536);
  EXPECT_EQ(configured.getChunkSize(3), 262144);
  EXPECT_EQ(configured.getMaxSingleUploadSize(3), 2097152);
  EXPECT_EQ(configured.getMaxUploadSize(3), 20971520);

  // 10,000 is above tenant 2's single-upload limit of 8,192, so it is split: two chunks of 4,096
  // bytes and a rest of 1,808 make three.
  auto [granted, lease] = configured.request_lease(2, "alice", file, 10'000);
  ASSERT_TRUE(granted);
  EXPECT_EQ(lease->chunkSize, 4096);
  EXPECT_EQ(lease->chunkCount, 3);
  EXPECT_FALSE(configured.request_lease(2, "alice", digest(1), 65537).first);
}

TEST_F(LeaseManagerTest, SameUserResumesWithReceivedChunks) {
  auto [granted, lease] = leases.request_lease(1, "alice", file, 5'000'000);
  ASSERT_TRUE(granted);
  // Chunks may arrive in any order and with gaps; 5,000,000 bytes make 20 of them.
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 0).first, px_chunk_result::CHUNK_MORE_NEEDED);
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 7).first, px_chunk_result::CHUNK_MORE_NEEDED);

  now += 10s;
  // A different announced size does not change the resumed lease.
  auto [again, resumed] = leases.request_lease(1, "alice", file, 123);
  EXPECT_TRUE(again);
  // Resuming returns the very same lease object, so the chunks already received still count, and
  // only its last activity moves forward.
  EXPECT_EQ(resumed, lease);
  EXPECT_EQ(resumed->totalSize, 5'000'000);
  EXPECT_EQ(resumed->received.count(), 2);
  EXPECT_TRUE(resumed->received.check(7));
  EXPECT_EQ(resumed->lastActivity, now);
}

TEST_F(LeaseManagerTest, AnotherUserIsRefusedOnEveryCall) {
  auto [granted, lease] = leases.request_lease(1, "alice", file, 5'000'000);
  ASSERT_TRUE(granted);

  auto [other, blocking] = leases.request_lease(1, "bob", file, 5'000'000);
  EXPECT_FALSE(other);
  // The refused caller still gets the lease that stands in the way and can read its status.
  // chunk_received, by contrast, hands a stranger no lease at all.
  ASSERT_EQ(blocking, lease);
  EXPECT_EQ(blocking->status, 'U');

  auto [result, none] = leases.chunk_received(1, "bob", file, 0);
  EXPECT_EQ(result, px_chunk_result::CHUNK_NO_LEASE);
  EXPECT_FALSE(none);
  EXPECT_TRUE(lease->received.none());
  EXPECT_FALSE(leases.get_existing_lease(1, "bob", file).first);
  EXPECT_FALSE(leases.drop_lease(1, "bob", file));
  EXPECT_EQ(leases.size(), 1u);

  // Names are compared whole, byte by byte.
  EXPECT_FALSE(leases.request_lease(1, "alice ", file, 5'000'000).first);
  EXPECT_FALSE(leases.request_lease(1, "Alice", file, 5'000'000).first);
}

TEST_F(LeaseManagerTest, TenantsHaveIndependentLeases) {
  ASSERT_TRUE(leases.request_lease(1, "alice", file, 100).first);
  auto [granted, lease] = leases.request_lease(2, "bob", file, 100);
  EXPECT_TRUE(granted);
  EXPECT_EQ(lease->tenantId, 2u);
  EXPECT_EQ(leases.size(), 2u);
  // 100 bytes fit into one chunk, so index 0 completes this lease while the other tenant's lease
  // of the same digest stays open.
  EXPECT_EQ(leases.chunk_received(2, "bob", file, 0).first, px_chunk_result::CHUNK_ALL_RECEIVED);
  EXPECT_EQ(leases.get_existing_lease(1, "alice", file).second->status, 'U');
}

TEST_F(LeaseManagerTest, ChunkIndexBounds) {
  auto [granted, lease] = leases.request_lease(1, "alice", file, 2'097'153);  // nine chunks
  ASSERT_TRUE(granted);
  ASSERT_EQ(lease->chunkCount, 9);
  // Index 9 is the first past the end of this lease, and 1023 and 1024 lie on either side of the
  // largest chunk count allowed. The result is the same as for an accepted chunk, so only the
  // received set shows that nothing was recorded.
  for (std::int32_t index : {-1, 9, 1023, 1024, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(leases.chunk_received(1, "alice", file, index).first, px_chunk_result::CHUNK_MORE_NEEDED)
        << index;
    EXPECT_TRUE(lease->received.none()) << index;
  }
  for (std::int32_t index = 8; index > 0; --index) {
    EXPECT_EQ(leases.chunk_received(1, "alice", file, index).first, px_chunk_result::CHUNK_MORE_NEEDED)
        << index;
  }
  // Reporting chunk 8 twice counts once: eight distinct chunks are in, and chunk 0 is still
  // missing.
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 8).first, px_chunk_result::CHUNK_MORE_NEEDED);
  EXPECT_EQ(lease->received.count(), 8);
  EXPECT_EQ(lease->status, 'U');
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 0).first, px_chunk_result::CHUNK_ALL_RECEIVED);
  EXPECT_EQ(lease->status, 'C');
}

TEST_F(LeaseManagerTest, CompletedLeaseBlocksEveryone) {
  ASSERT_TRUE(leases.request_lease(1, "alice", file, 100).first);
  auto [result, lease] = leases.chunk_received(1, "alice", file, 0);
  EXPECT_EQ(result, px_chunk_result::CHUNK_ALL_RECEIVED);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->status, 'C');
  // Chunks reported again still answer "all received".
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 0).first, px_chunk_result::CHUNK_ALL_RECEIVED);

  // Even the owner cannot resume a completed lease; status 'C' in the returned lease tells this
  // case from an upload still in progress.
  for (const char* user : {"alice", "bob"}) {
    auto [granted, blocking] = leases.request_lease(1, user, file, 100);
    EXPECT_FALSE(granted) << user;
    ASSERT_TRUE(blocking) << user;
    EXPECT_EQ(blocking->status, 'C') << user;
  }
}

TEST_F(LeaseManagerTest, DroppedLeaseCanBeRequestedAfresh) {
  ASSERT_TRUE(leases.request_lease(1, "alice", file, 100).first);
  leases.chunk_received(1, "alice", file, 0);
  // A completed lease can be dropped too, and the second drop returns false because the entry is
  // gone.
  EXPECT_TRUE(leases.drop_lease(1, "alice", file));
  EXPECT_FALSE(leases.drop_lease(1, "alice", file));
  EXPECT_FALSE(leases.get_existing_lease(1, "alice", file).first);
  EXPECT_EQ(leases.chunk_received(1, "alice", file, 0).first, px_chunk_result::CHUNK_NO_LEASE);
  auto [granted, lease] = leases.request_lease(1, "bob", file, 100);
  EXPECT_TRUE(granted);
  EXPECT_EQ(lease->userName, "bob");
  EXPECT_TRUE(lease->received.none());
}

TEST_F(LeaseManagerTest, GetExistingLeaseChangesNothing) {
  auto [granted, lease] = leases.request_lease(1, "alice", file, 100);
  ASSERT_TRUE(granted);
  const auto created = lease->lastActivity;
  now += 20s;
  auto [found, same] = leases.get_existing_lease(1, "alice", file);
  EXPECT_TRUE(found);
  EXPECT_EQ(same, lease);
  // Looking a lease up does not restart its idle clock, unlike requesting it again.
  EXPECT_EQ(same->lastActivity, created);
  EXPECT_FALSE(leases.get_existing_lease(1, "alice", digest(1)).first);
  EXPECT_FALSE(leases.get_existing_lease(2, "alice", file).first);
}

TEST_F(LeaseManagerTest, CleanGivesUpIdleUploadsAfterThirtySeconds) {
  const px_BLAKE2bHash idle = digest(1), fresh = digest(2), done = digest(3), touched = digest(4);
  ASSERT_TRUE(leases.request_lease(1, "alice", idle, 100).first);
  ASSERT_TRUE(leases.request_lease(1, "alice", fresh, 5'000'000).first);
  ASSERT_TRUE(leases.request_lease(2, "bob", done, 100).first);
  ASSERT_TRUE(leases.request_lease(1, "alice", touched, 5'000'000).first);
  // This pointer keeps the lease alive after the manager has removed it, so its final status can
  // still be read.
  auto kept = leases.get_existing_lease(1, "alice", idle).second;
  leases.chunk_received(2, "bob", done, 0);

  now += 29s;
  leases.chunk_received(1, "alice", touched, 0);  // activity restarts its idle clock
  EXPECT_TRUE(leases.clean().empty());            // 29 s idle: kept; the complete one goes unlisted
  EXPECT_FALSE(leases.get_existing_lease(2, "bob", done).first);
  EXPECT_EQ(leases.size(), 3u);

  now += 1s;  // 30 s: still kept
  EXPECT_TRUE(leases.clean().empty());

  now += 1s;  // 31 s: the two untouched uploads are given up
  px_uploadSessionManager::cleaning_list listed = leases.clean();
  ASSERT_EQ(listed.size(), 2u);
  for (const auto& [tenant, hash] : listed) {
    EXPECT_EQ(tenant, 1u);
    // Together with the check that the two entries differ, this proves both uploads are listed
    // without relying on their order.
    EXPECT_TRUE(hash == idle || hash == fresh);
  }
  EXPECT_NE(listed[0].second, listed[1].second);
  EXPECT_EQ(kept->status, 'F');
  EXPECT_FALSE(leases.get_existing_lease(1, "alice", idle).first);
  EXPECT_TRUE(leases.get_existing_lease(1, "alice", touched).first);
  EXPECT_EQ(leases.size(), 1u);
}

TEST(TenantFileKeyHash, MixesTenantAndDigestWords) {
  std::array<unsigned char, 32> bytes{};
  bytes[0] = 1;   // word 0 = 1 (little-endian)
  // Byte 15 is the highest byte of the second word, so a wrong byte order would change the
  // expected value.
  bytes[15] = 2;  // word 1 = 2 << 56
  const px_BLAKE2bHash hash(bytes);
  // The tenant id is the starting value and the four digest words are mixed in one after another.
  // The first step gives 9 ^ (2 + 0x9e3779b9 + 576 + 1) = 0x9e377bf5; later sums may wrap at 64
  // bits.
  std::uint64_t h = 9;
  const std::uint64_t words[4] = {1, std::uint64_t{2} << 56, 0, 0};
  for (std::uint64_t w : words) h ^= (h >> 2) + 0x9e3779b9ULL + (h << 6) + w;
  EXPECT_EQ(TenantFileKeyHash{}(px_uploadSessionManager::make_key(9, hash)), static_cast<std::size_t>(h));
  EXPECT_NE(TenantFileKeyHash{}(px_uploadSessionManager::make_key(8, hash)), static_cast<std::size_t>(h));
}

// An account holds at most openLeasesPerAccount uploading leases of a
// tenant; a lease stops counting once it completes, is dropped or is given up.
TEST_F(LeaseManagerTest, OpenLeasesPerAccountAreCapped) {
  auto capped = makeCapped(2);
  ASSERT_TRUE(capped.request_lease(1, "alice", digest(1), 10).first);
  ASSERT_TRUE(capped.request_lease(1, "alice", digest(2), 10).first);
  EXPECT_TRUE(capped.at_lease_cap(1, "alice"));
  // At the cap the lease pointer is null, whereas a refusal because of another lease returns that
  // lease.
  EXPECT_EQ(capped.request_lease(1, "alice", digest(3), 10),
            std::make_pair(false, px_uploadSessionManager::lease_ptr{}));
  EXPECT_EQ(capped.size(), 2u);
  // Resuming an own lease, another user and another tenant are not capped.
  EXPECT_TRUE(capped.request_lease(1, "alice", digest(1), 10).first);
  EXPECT_TRUE(capped.request_lease(1, "bob", digest(3), 10).first);
  EXPECT_TRUE(capped.request_lease(2, "alice", digest(3), 10).first);

  // Completing (the only chunk) frees a place; reporting it again does not free another.
  EXPECT_EQ(capped.chunk_received(1, "alice", digest(1), 0).first, px_chunk_result::CHUNK_ALL_RECEIVED);
  EXPECT_EQ(capped.chunk_received(1, "alice", digest(1), 0).first, px_chunk_result::CHUNK_ALL_RECEIVED);
  // Digests 2 and 4 are now open and the cap is full again. Had the repeated report freed a second
  // place, digest 5 would be granted on the next line.
  EXPECT_TRUE(capped.request_lease(1, "alice", digest(4), 10).first);
  EXPECT_FALSE(capped.request_lease(1, "alice", digest(5), 10).first);
  // Dropping an uploading lease frees one.
  EXPECT_TRUE(capped.drop_lease(1, "alice", digest(2)));
  EXPECT_TRUE(capped.request_lease(1, "alice", digest(5), 10).first);
  EXPECT_FALSE(capped.request_lease(1, "alice", digest(6), 10).first);
  // Giving up idle leases frees them; the complete one goes unlisted.
  now += 31s;
  EXPECT_EQ(capped.clean().size(), 4u);  // alice's 4 and 5, bob's, tenant 2's
  // With its idle leases given up, the account's count is back at zero, so a new request is
  // granted again.
  EXPECT_FALSE(capped.at_lease_cap(1, "alice"));
  EXPECT_EQ(capped.size(), 0u);
  EXPECT_TRUE(capped.request_lease(1, "alice", digest(6), 10).first);
}

// An account at its cap gets its own uploads idle for more than 30 seconds
// given up on demand; recent ones and other accounts' stay.
TEST_F(LeaseManagerTest, AccountAtItsCapGivesUpOnlyItsIdleUploads) {
  auto capped = makeCapped(2);
  ASSERT_TRUE(capped.request_lease(1, "alice", digest(1), 10).first);
  ASSERT_TRUE(capped.request_lease(1, "bob", digest(2), 10).first);
  now += 20s;
  ASSERT_TRUE(capped.request_lease(1, "alice", digest(3), 10).first);
  // The account is at its cap, but its older upload has been idle for only 20 s, so nothing is
  // given up.
  EXPECT_TRUE(capped.give_up_idle(1, "alice").empty());
  now += 11s;  // digest 1 idle for 31 s, digest 3 for 11 s
  const auto given_up = capped.give_up_idle(1, "alice");
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(given_up[0], std::make_pair(std::uint64_t{1}, digest(1)));
  EXPECT_FALSE(capped.at_lease_cap(1, "alice"));
  // Bob's upload has been idle for 31 s as well, yet it stays because the call names only alice's
  // account.
  EXPECT_TRUE(capped.has_lease(1, digest(2)));
  EXPECT_TRUE(capped.has_lease(1, digest(3)));
  EXPECT_TRUE(capped.request_lease(1, "alice", digest(4), 10).first);
}

// A lease removed from the table no longer lets chunks be written.
TEST_F(LeaseManagerTest, RemovedLeasesRetireTheirAssembly) {
  auto [granted, lease] = leases.request_lease(1, "alice", file, 10);
  ASSERT_TRUE(granted);
  // Held separately from the table, as a chunk writer would hold it when the lease is dropped in
  // the meantime.
  const auto assembly = lease->assembly;
  int writes = 0;
  // Counts its calls and reports success, so the counter shows whether append really tried to
  // write.
  const auto write = [&] { return ++writes > 0; };
  EXPECT_EQ(assembly->append(0, "0123456789", 10, write).result(), px_upload_assembly::px_append::written);
  ASSERT_TRUE(leases.drop_lease(1, "alice", file));
  EXPECT_EQ(assembly->append(0, "0123456789", 10, write).result(), px_upload_assembly::px_append::retired);
  // The retired assembly turned the second append away without running the callback, although the
  // arguments were the same.
  EXPECT_EQ(writes, 1);
  // A new lease of the same content has an assembly of its own.
  auto again = leases.request_lease(1, "alice", file, 10).second;
  EXPECT_NE(again->assembly, assembly);
}

}  // namespace
