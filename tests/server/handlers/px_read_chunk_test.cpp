// The download's chunk reader on a real store folder.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "server/core/px_bufferPool.h"
#include "server/handlers/px_file_store.h"
#include "server/handlers/px_work_file.h"
#include "tests/console/temp_dir.h"

namespace {

// Stores files under a temporary root and reads chunks of them into one pooled buffer: store()
// gives the digest to ask for, read() fills buffer_ and is_last_, and got() returns the bytes
// read.
class ReadChunk : public ::testing::Test {
 protected:
  // sodium_init answers 1 when the library is already set up, so only a negative result is a
  // failure.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  // Runs before the members are destroyed, so the buffers go back while pool_ still exists.
  void TearDown() override {
    for (px_sendBuffer* buffer : claimed_) px_fileSendBufferPool::releaseBuffer(buffer);
  }
  px_sendBuffer* claim() { return claimed_.emplace_back(pool_.acquireBuffer()); }

  // Stores `bytes` below the root under their digest.
  px_BLAKE2bHash store(const std::string& bytes) {
    const px_BLAKE2bHash digest =
        work_file::genBLAKE2b(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    // storedFilePath answers a path that includes the root, while dir_.write is given the part
    // below it.
    const auto path = work_file::storedFilePath(dir_.path(), digest);
    dir_.write(path.lexically_relative(dir_.path()).string(), bytes);
    return digest;
  }
  static px_bitmap bits(std::initializer_list<int> set) {
    px_bitmap map;
    for (int i : set) map.setTrue(i);
    return map;
  }
  bool read(const px_BLAKE2bHash& digest, std::int32_t chunk_size, const px_bitmap& map) {
    const px_result<work_file::px_chunk_read> chunk =
        work_file::readChunk(dir_.path().string(), digest, chunk_size, map, buffer_);
    is_last_ = chunk && chunk->is_last;
    return chunk.ok();
  }
  // The log text of the cause a refused read names.
  std::string_view causeOf(std::string_view mount, const px_BLAKE2bHash& digest, std::int32_t chunk_size,
                           const px_bitmap& map, px_sendBuffer* buffer) {
    const px_result<work_file::px_chunk_read> chunk =
        work_file::readChunk(mount, digest, chunk_size, map, buffer);
    // A chunk that is served after all gives "read", which starts with none of the expected
    // causes, so the case fails.
    return chunk ? std::string_view("read") : chunk.failure().site->log;
  }
  std::string got() const { return std::string(buffer_->data, static_cast<std::size_t>(buffer_->size)); }

  temp_dir dir_;
  px_fileSendBufferPool pool_;
  std::vector<px_sendBuffer*> claimed_;
  // Has to stay below pool_ and claimed_: claim() uses both, and members are initialised in the
  // order they are declared.
  px_sendBuffer* buffer_ = claim();
  bool is_last_ = false;
};

TEST_F(ReadChunk, SmallFileComesWholeInOneLargeChunk) {
  const px_BLAKE2bHash digest = store("hello");
  ASSERT_TRUE(read(digest, px_sendBuffer::capacity, {}));
  EXPECT_EQ(got(), "hello");
  EXPECT_TRUE(is_last_);
}

TEST_F(ReadChunk, PositionIsTheCountOfSetBits) {
  const std::string bytes = std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c');
  const px_BLAKE2bHash digest = store(bytes);
  // Two set bits put the start at 2 * 100, the first c. Bit 700 alone counts as one, so the chunk
  // is bytes 100 to 199. With chunks of 120, two bits start at 240 and leave 60 bytes. Three bits
  // at 100 start at 300, the end of the file, and are refused.
  ASSERT_TRUE(read(digest, 100, bits({0, 1})));
  EXPECT_EQ(got(), std::string(100, 'c'));
  EXPECT_TRUE(is_last_);
  ASSERT_TRUE(read(digest, 100, bits({700})));
  EXPECT_EQ(got(), std::string(100, 'b'));
  EXPECT_FALSE(is_last_);
  ASSERT_TRUE(read(digest, 120, bits({5, 9})));
  EXPECT_EQ(got(), bytes.substr(240));
  EXPECT_TRUE(is_last_);
  EXPECT_FALSE(read(digest, 100, bits({5, 9, 700})));
}

TEST_F(ReadChunk, RefusesWhatCannotBeServedNamingTheCause) {
  const px_BLAKE2bHash digest = store("content");
  const px_BLAKE2bHash empty = store("");
  const px_BLAKE2bHash absent(std::string_view(std::string(64, 'f')));
  const std::string mount = dir_.path().string();
  // Each case spoils one thing, so its cause is unambiguous. "content" has 7 bytes and two chunks
  // of 4 start at 8, past the end. The empty file has a cause of its own, although its first chunk
  // also starts at the end of the file.
  const struct {
    const char* what;
    std::string_view mount;
    px_BLAKE2bHash digest;
    std::int32_t chunk_size;
    px_bitmap map;
    px_sendBuffer* buffer;
    std::string_view cause;  // the start of the cause's log text
  } cases[] = {
      {"no chunk size", mount, digest, 0, {}, buffer_, "7517f351_7064_4090_a8a1_936a04892eac:"},
      {"beyond a send block",
       mount,
       digest,
       px_sendBuffer::capacity + 1,
       {},
       buffer_,
       "7517f351_7064_4090_a8a1_936a04892eac:"},
      {"no buffer", mount, digest, 100, {}, nullptr, "7517f351_7064_4090_a8a1_936a04892eac:"},
      {"no mount location", "", digest, 100, {}, buffer_, "4b7e0c92_d1a5_4f38_9e26_0c8b5d7f1a43:"},
      {"not stored", mount, absent, 100, {}, buffer_, "7888352c_4ad3_4e85_b705_96f861a4fafe:"},
      {"an empty stored file", mount, empty, 100, {}, buffer_, "82d451d3_b8e0_4319_8e10_ecf237564e8f:"},
      {"past the end", mount, digest, 4, bits({0, 1}), buffer_, "7d89b96b_fe94_4f65_9ec4_5a3dd5e8b75e:"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(causeOf(c.mount, c.digest, c.chunk_size, c.map, c.buffer).starts_with(c.cause)) << c.what;
  }
}

TEST_F(ReadChunk, FourBuffersPerWorkerThenNone) {
  // buffer_ already holds one, so the loop starts at 1 and claims the rest. Once the pool has
  // answered null, the buffer released is the only free one, and the next claim must return it.
  for (int i = 1; i < px_fileSendBufferPool::BUFFER_COUNT; ++i) EXPECT_NE(claim(), nullptr);
  EXPECT_EQ(claim(), nullptr);
  px_fileSendBufferPool::releaseBuffer(buffer_);
  EXPECT_EQ(claim(), buffer_);
}

}  // namespace
