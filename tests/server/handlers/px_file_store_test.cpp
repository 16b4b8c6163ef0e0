/*
 * Exercises the file store's functions on real files in a temporary directory. The cases follow a
 * file from an empty entry under `tmp`, through chunks written at offsets and a digest of the
 * whole, to a bucket folder named after that digest, and then cover ranged reads and removal.
 * Expected contents come from a computed byte pattern, and expected digests mostly from hashing
 * the same bytes in one call. Each test gets its own fixture object, so the cases need no
 * particular order.
 */
#include "server/handlers/px_file_store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/console/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class FileStore : public ::testing::Test {
 protected:
  // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so a repeated call in one process passes too.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }

  static std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    // The first term alone would repeat every 256 bytes; adding i / 251 shifts each later stretch,
    // so misplaced data shows up. Byte 0 is 0, byte 1 is 0xef (7919 & 0xff), and byte 256 is 1
    // rather than 0 again.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919 + i / 251) & 0xff);
    return bytes;
  }
  static px_BLAKE2bHash digestOf(const std::string& bytes) {
    return work_file::genBLAKE2b(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  }

  temp_dir dir_;
  // Built from `dir_`, so it has to stay declared after it. The folder itself is not created here,
  // which lets tests check what the functions create or leave alone.
  const fs::path root_ = dir_.path() / "store";
};

TEST_F(FileStore, DigestTextsArePathSafe) {
  const std::string good(64, 'a');
  EXPECT_TRUE(work_file::isDigestHex(good));
  // Wrong lengths on either side of 64, upper case, and the empty text. The two path-like texts
  // have exactly 64 characters, so only a check of the characters can refuse them.
  for (std::string bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'A'),
                          std::string(62, 'a') + "/.", std::string(62, 'a') + "..", std::string()}) {
    EXPECT_FALSE(work_file::isDigestHex(bad)) << bad;
  }
  // The name has to be refused before the folder is made: `tmp` must still be absent afterwards.
  EXPECT_FALSE(work_file::createEmptyFile(root_ / "tmp", "../../x"));
  EXPECT_FALSE(fs::exists(root_ / "tmp"));
}

TEST_F(FileStore, PathsFollowTheDigest) {
  const px_BLAKE2bHash digest(std::string_view("ab12" + std::string(60, '0')));
  EXPECT_EQ(work_file::storedFilePath(root_, digest), root_ / "ab" / "12" / digest.to_string());
  EXPECT_EQ(work_file::tmpFilePath(root_, digest), root_ / "tmp" / digest.to_string());
}

TEST_F(FileStore, EmptyFileIsCreatedOnceAndKeptOrEmptied) {
  const std::string hex(64, 'c');
  ASSERT_TRUE(work_file::createEmptyFile(root_ / "tmp", hex));
  const fs::path file = root_ / "tmp" / hex;
  EXPECT_EQ(fs::file_size(file), 0u);
  // Known content tells the two modes apart: a plain second call succeeds and keeps "partial", and
  // only the truncating call brings the size back to 0.
  dir_.write("store/tmp/" + hex, "partial");
  EXPECT_TRUE(work_file::createEmptyFile(root_ / "tmp", hex));
  EXPECT_EQ(read_file_bytes(file), "partial");
  EXPECT_TRUE(work_file::createEmptyFile(root_ / "tmp", hex, /*truncate=*/true));
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(FileStore, ChunksLandAtTheirOffsetsWhateverTheOrder) {
  // 10017 bytes in chunks of 1000 make eleven chunks, numbered 0 to 10, the last holding 17 bytes.
  const std::string whole = pattern(10 * 1000 + 17);
  const fs::path file = root_ / "tmp" / std::string(64, 'd');
  const std::int64_t chunk = 1000;
  // Last chunk first, then the rest backwards, then one chunk resent.
  std::vector<std::int64_t> order;
  for (std::int64_t i = 10; i >= 0; --i) order.push_back(i);
  order.push_back(3);
  // A chunk is never written into a file that is not there.
  EXPECT_FALSE(work_file::WriteFileChunk(file, 0, whole.data(), 10));
  EXPECT_FALSE(fs::exists(file));
  ASSERT_TRUE(work_file::createEmptyFile(file.parent_path(), file.filename().string()));
  for (std::int64_t i : order) {
    const std::int64_t begin = i * chunk;
    // Cuts the last chunk to what is left: for i = 10, begin is 10000 and the length min(1000, 17)
    // = 17. A full length would read past the end of `whole`.
    const std::int64_t length =
        std::min<std::int64_t>(chunk, static_cast<std::int64_t>(whole.size()) - begin);
    ASSERT_TRUE(work_file::WriteFileChunk(file, begin, whole.data() + begin, length)) << i;
  }
  EXPECT_EQ(read_file_bytes(file), whole);
  EXPECT_TRUE(work_file::PhysicalFlush(file));
  EXPECT_EQ(*work_file::genFileBLAKE2b(file), digestOf(whole));
}

TEST_F(FileStore, WholeFileDigestEqualsOneShotAroundTheBlockSize) {
  // Sizes just below, at and just above 65536, several blocks with a remainder (196613 bytes), and
  // the empty file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{3 * 65536 + 5}}) {
    const std::string bytes = pattern(size);
    const fs::path file = dir_.write("f" + std::to_string(size), bytes);
    EXPECT_EQ(*work_file::genFileBLAKE2b(file), digestOf(bytes)) << size;
  }
  // BLAKE2b-256 of no bytes.
  EXPECT_EQ(digestOf("").to_string(), "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");
}

TEST_F(FileStore, UnreadableFileHasNoDigest) {
  const px_result<px_BLAKE2bHash> none = work_file::genFileBLAKE2b(root_ / "missing");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.failure().site->log.starts_with("01f27720_311a_434b_9573_8846a2a13aab:"));
  // The failure's detail carries the path, while the prefix of the site's log text tells a missing
  // file from a folder.
  EXPECT_EQ(none.failure().detail, (root_ / "missing").string());
  const px_result<px_BLAKE2bHash> folder = work_file::genFileBLAKE2b(dir_.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.failure().site->log.starts_with("a4568dcc_6397_4fab_af8d_2be886ddc531:"));
}

TEST_F(FileStore, MoveCreatesBothBucketLevels) {
  const std::string bytes = pattern(4321);
  const px_BLAKE2bHash digest = digestOf(bytes);
  const std::string hex = digest.to_string();
  dir_.write("store/tmp/" + hex, bytes);
  ASSERT_TRUE(work_file::AtomicMoveToBucket(root_ / "tmp", root_, hex));
  const fs::path stored = work_file::storedFilePath(root_, digest);
  EXPECT_EQ(stored.parent_path(), root_ / hex.substr(0, 2) / hex.substr(2, 2));
  EXPECT_EQ(read_file_bytes(stored), bytes);
  EXPECT_FALSE(fs::exists(root_ / "tmp" / hex));
}

TEST_F(FileStore, FailedMovesLeaveTheSourceWhereItWas) {
  const std::string hex = "ab12" + std::string(60, 'e');
  // No source at all.
  EXPECT_FALSE(work_file::AtomicMoveToBucket(root_ / "tmp", root_, hex));
  // A missing source must not leave an empty bucket folder behind.
  EXPECT_FALSE(fs::exists(root_ / "ab"));
  // Not a digest text.
  dir_.write("store/tmp/short", "x");
  EXPECT_FALSE(work_file::AtomicMoveToBucket(root_ / "tmp", root_, "short"));
  // The bucket's place is taken by a plain file.
  dir_.write("store/tmp/" + hex, "payload");
  // With a plain file at `ab`, the folder `ab/12` cannot be created, so the move fails after its
  // name and source were acceptable.
  dir_.write("store/ab", "not a folder");
  EXPECT_FALSE(work_file::AtomicMoveToBucket(root_ / "tmp", root_, hex));
  EXPECT_EQ(read_file_bytes(root_ / "tmp" / hex), "payload");
}

TEST_F(FileStore, RangesAreReadUpToTheEnd) {
  const std::string bytes = pattern(2500);
  const fs::path file = dir_.write("r", bytes);
  EXPECT_EQ(*work_file::regularFileSize(file), 2500);
  std::vector<char> buffer(1000);
  EXPECT_EQ(*work_file::readRange(file, 1000, buffer.data(), 1000), 1000);
  EXPECT_EQ(std::string(buffer.data(), 1000), bytes.substr(1000, 1000));
  // At offset 2000 only 500 of the 1000 requested bytes exist, and the result is that count. A
  // read starting exactly at the end gives 0, not a failure.
  EXPECT_EQ(*work_file::readRange(file, 2000, buffer.data(), 1000), 500);
  EXPECT_EQ(std::string(buffer.data(), 500), bytes.substr(2000));
  EXPECT_EQ(*work_file::readRange(file, 2500, buffer.data(), 1000), 0);
  EXPECT_FALSE(work_file::readRange(dir_.path() / "missing", 0, buffer.data(), 10));
  EXPECT_FALSE(work_file::regularFileSize(dir_.path()));
  EXPECT_FALSE(work_file::regularFileSize(dir_.path() / "missing"));
}

TEST_F(FileStore, RemovingAMissingFileSucceeds) {
  const fs::path file = dir_.write("gone", "x");
  EXPECT_TRUE(work_file::removeFile(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(work_file::removeFile(file));
}

}  // namespace
