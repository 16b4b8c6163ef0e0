// The upload and download handlers in-process, on a real session thread and a
// scratch tenant database: refusals with their codes and texts, and one
// upload whose completion meets an injected database failure.
#include "server/handlers/px_work_file.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/handlers/px_file_store.h"
#include "server/handlers/px_store_recovery.h"
#include "server/protocol/px_file_messages.h"
#include "tests/support/handler_harness.h"

namespace {

using quorvex_test::pack;
using quorvex_test::status;
using quorvex_test::unpack;

// Operation numbers: a request header starts with one, and the expected status carries the same
// one, so both sides of a comparison must use the same constant.
constexpr std::uint64_t k_prepare = 3020, k_chunk = 3040, k_download_prepare = 3500, k_download_chunk = 3510;
// The session thread's default plan: files above 2 MiB go in 256 KiB chunks.
constexpr std::int32_t k_chunk_size = 262144;
// Equals 8 * k_chunk_size. A test that needs a plan of several chunks has to go past this size;
// the tests with a few thousand bytes stay below it and finish with chunk 0.
constexpr std::int32_t k_single = 2097152;

// Hashes exactly the bytes given. A file is named by the digest of its whole content, so for an
// upload of one chunk the file's digest and the chunk's digest are the same value.
px_BLAKE2bHash digestOf(const std::string& bytes) {
  return work_file::genBLAKE2b(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

// Repeatable content that differs along the file. 31 * i repeats modulo 256 every 256 bytes, and a
// chunk is a multiple of 256 long, so without the i / 977 term all full chunks would hold the same
// bytes. With seed 'a' (97) the first byte is 97 and the second 97 + 31 = 128, narrowed to char.
std::string bytesOf(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 31 + i / 977);
  return bytes;
}

// GoogleTest builds a new fixture for each test, so the harness and both tokens are made afresh.
// The helpers hand back raw reply frames, because the same call may answer with a typed record or
// with a plain status, and the test decides which one to decode.
class WorkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 0 the first time, 1 when the library is already initialised and -1 on
    // failure. Several tests share one process, so 1 has to pass as well.
    ASSERT_GE(sodium_init(), 0);
    QUORVEX_REQUIRE_DATABASE(h_.database());
    // The engineer's uploads are accepted. The visitor is refused for both upload calls but may
    // download, so the two tokens cover both sides of the permission check.
    engineer_ = h_.login("for_test_1", 8);
    visitor_ = h_.login("for_test_2", 4);
  }

  // Takes the size as 32 bits, so a larger value would be narrowed before it reached the handler.
  // The test of an oversized number therefore packs its own header.
  std::vector<std::string> announce(const px_token& token, const px_BLAKE2bHash& file, std::int32_t size) {
    return h_.call(&work_file::crqw_upload_file_prepare, pack(k_prepare, token, file, size));
  }
  // Sends one chunk, its index counted from 0. The header carries the chunk's digest and the bytes
  // travel beside it. The digest is computed from the body unless chunk_hash is given, which lets
  // a test send a body under a digest that does not belong to it.
  std::vector<std::string> send(const px_token& token, const px_BLAKE2bHash& file, std::int32_t index,
                                const std::string& body, const px_BLAKE2bHash* chunk_hash = nullptr) {
    return h_.call(
        &work_file::crqw_upload_file_chunk_head,
        pack(k_chunk, token, file, chunk_hash ? *chunk_hash : digestOf(body), std::string("bin"), index),
        body);
  }
  // Taken from the harness's configuration. The paths of temporary files, stored files and markers
  // are all built from this folder, so the tests look on the disk through the same path functions
  // as the store code declares.
  std::filesystem::path root() const { return std::string(h_.config().getFileStorePath(1)); }

  quorvex_test::handler_harness h_;
  px_token engineer_, visitor_;
};

TEST_F(WorkFile, RefusalsKeepTheStoreUntouched) {
  const px_BLAKE2bHash file = digestOf("refused");
  const px_BLAKE2bHash other = digestOf("other");
  struct refusal {
    std::vector<std::string> frames;
    mx_executeInfo expected;
  };
  const std::string no_right = "You have no right to perform this operation";
  // The calls run while this array is built, in the order written; the loop below merely compares.
  // No announcement of this digest is accepted, so no lease exists when the chunk "abc" arrives
  // under another digest, and the answer is still 51. The size 20971521 is one byte above 20 MiB.
  const refusal cases[] = {
      {announce(visitor_, file, 10), status(k_prepare, 2, no_right)},
      {send(visitor_, file, 0, "0123456789"), status(k_chunk, 2, no_right)},
      {announce(engineer_, file, 0),
       status(k_prepare, 0, "99188d92_261f_44c7_8a7b_2e6feb1f2dde:The file size must be at least 1 byte")},
      {announce(engineer_, file, 20971521),
       status(k_prepare, 0,
              "8698a6c5_6158_4ba0_8b33_dc8d463edbac:The file is larger than this tenant accepts for upload")},
      {send(engineer_, file, 0, "abc", &other), status(k_chunk, 51, "File chunk hash mismatch")},
      {announce(px_token{}, file, 10), status(k_prepare, 8, "incorrect token")},
      // A size beyond 32 bits does not decode: refused as such, not read as 0.
      {h_.call(&work_file::crqw_upload_file_prepare, pack(k_prepare, engineer_, file, std::int64_t{1} << 40)),
       status(k_prepare, 0,
              "613c3cf5_5054_48c8_be68_1f51c3335bef:The request could not be decoded; nothing was changed")},
  };
  for (const refusal& c : cases) {
    // Must stop the test when it fails, since the next line reads the first frame. A refusal is
    // one status frame with no body behind it.
    ASSERT_EQ(c.frames.size(), 1u);
    EXPECT_EQ(quorvex_test::status_of(c.frames[0]), c.expected);
  }
  // An accepted announcement creates this file at once, so its absence shows that none of the
  // refusals got that far.
  EXPECT_FALSE(std::filesystem::exists(work_file::tmpFilePath(root(), file)));
}

TEST_F(WorkFile, ChunksMustFitThePlan) {
  const std::string data = bytesOf(k_single + 1000, 'a');  // 8 full chunks and one of 1000 bytes
  const px_BLAKE2bHash file = digestOf(data);
  // The plan follows from the size: 2098152 bytes in chunks of 262144 give 8 full chunks (2097152
  // bytes) and a rest of 1000, so the indexes run from 0 to 8.
  const auto plan = unpack<mx_WRPC_upload_file_prepare>(announce(engineer_, file, data.size()).at(0));
  ASSERT_EQ(plan.chunk_count, 9);
  ASSERT_EQ(plan.chunk_size, k_chunk_size);
  const std::string last = data.substr(8 * k_chunk_size);
  // Index 9 lies past the plan and -1 before it; 1001 bytes are too many for the last chunk, 1000
  // too few for chunk 0, and a full chunk is too long for index 8. In each case the digest matches
  // the body, so the refusal comes from the index or the length.
  for (const auto& [index, body] : std::vector<std::pair<int, std::string>>{
           {9, last}, {-1, last}, {8, last + "x"}, {0, last}, {8, data.substr(0, k_chunk_size)}}) {
    // Code 0 is a refusal here, not success: an accepted chunk answers with the typed record
    // instead.
    EXPECT_EQ(quorvex_test::status_of(send(engineer_, file, index, body).at(0)).code, 0u) << index;
  }
  // The announcement made the file and it is still empty, so no refused chunk wrote to it.
  EXPECT_EQ(std::filesystem::file_size(work_file::tmpFilePath(root(), file)), 0u);
  // Chunks may arrive in any order. The last one is accepted first and marked as received, while
  // the upload stays unfinished because 0 to 7 are missing.
  const auto reply = unpack<mx_WRPC_upload_file_chunk_head>(send(engineer_, file, 8, last).at(0));
  EXPECT_TRUE(reply.received_chunks.check(8));
  EXPECT_FALSE(reply.upload_finished);
}

TEST_F(WorkFile, FailedInsertDropsTheLeaseAndTheTemporaryFile) {
  const std::string data = bytesOf(5000, 'q');
  const px_BLAKE2bHash file = digestOf(data);
  // The trigger raises before the row goes in, so the upload gets as far as its INSERT into
  // tbl_file and fails there. The harness runs this outside the handler, and the trigger stays
  // until it is dropped below.
  h_.exec(
      "CREATE FUNCTION tf_test_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'no'; "
      "END "
      "$$; CREATE TRIGGER trg_test_refuse BEFORE INSERT ON tbl_file FOR EACH ROW EXECUTE FUNCTION "
      "tf_test_refuse()");
  announce(engineer_, file, data.size());
  // 5000 bytes make one chunk, so this call also completes the upload and meets the trigger.
  EXPECT_EQ(quorvex_test::status_of(send(engineer_, file, 0, data).at(0)),
            status(k_chunk, 11, "Failed to insert data into tbl_file"));
  EXPECT_EQ(h_.logLines("060a2fd8_449a_4704_a495_0732a89b8f64:Failed to insert data into tbl_file:").size(),
            1u);
  // Neither copy may remain: a stored file would have no row, and a temporary one would belong to
  // an upload that has ended.
  EXPECT_FALSE(std::filesystem::exists(work_file::tmpFilePath(root(), file)));
  EXPECT_FALSE(std::filesystem::exists(work_file::storedFilePath(root(), file)));

  h_.exec("DROP TRIGGER trg_test_refuse ON tbl_file");
  // Announcing the same digest again must be granted at once; a lease kept by the failed upload
  // would show here.
  const auto again = unpack<mx_WRPC_upload_file_prepare>(announce(engineer_, file, data.size()).at(0));
  EXPECT_EQ(again.lease_result, px_lease_getting_result::LEASE_GRANTED);
  const auto done = unpack<mx_WRPC_upload_file_chunk_head>(send(engineer_, file, 0, data).at(0));
  EXPECT_TRUE(done.upload_finished && done.file_stored);

  // Downloaded by a visitor, in one chunk of the tenant's single-upload size.
  const auto plan = unpack<mx_WRPC_download_file_prepare>(
      h_.call(&work_file::crqw_download_file_prepare, pack(k_download_prepare, visitor_, file)).at(0));
  EXPECT_EQ(plan.file_size, 5000);
  EXPECT_EQ(plan.chunk_count, 1);
  // The answer has two frames, the typed header and then the raw bytes. One chunk covers the whole
  // file, so the header's chunk digest must equal the file's digest.
  const auto frames = h_.call(&work_file::crqw_download_file_chunk,
                              pack(k_download_chunk, visitor_, file, px_bitmap{}, plan.chunk_size));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1], data);
  EXPECT_EQ(unpack<mx_WRPC_download_file_chunk>(frames[0]).chunk_hash, file);
}

}  // namespace

TEST_F(WorkFile, ACommitLostWithTheConnectionLeavesNoFileWithoutItsRow) {
  // The tenant's backend ends at COMMIT (a deferred trigger terminates it), so
  // the commit's outcome is lost with the connection. The row was never
  // committed: once the connection is back, the file moved into the bucket
  // must go again, and the upload can start over at once.
  const std::string data = bytesOf(4000, 'k');
  const px_BLAKE2bHash file = digestOf(data);
  // INITIALLY DEFERRED lets the INSERT itself succeed and runs the function at COMMIT. An ordinary
  // trigger would end the backend during the INSERT, which is a different failure, with the
  // outcome known before any commit was tried.
  h_.exec(
      "CREATE FUNCTION tf_test_end_backend() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS $$ "
      "BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NULL; END $$; "
      "CREATE CONSTRAINT TRIGGER trg_test_end_backend AFTER INSERT ON tbl_file DEFERRABLE INITIALLY DEFERRED "
      "FOR EACH ROW EXECUTE FUNCTION tf_test_end_backend()");
  announce(engineer_, file, data.size());
  EXPECT_EQ(quorvex_test::status_of(send(engineer_, file, 0, data).at(0)).code, 11u);
  EXPECT_FALSE(std::filesystem::exists(work_file::storedFilePath(root(), file)));
  EXPECT_FALSE(std::filesystem::exists(work_file::tmpFilePath(root(), file)));

  h_.exec("DROP TRIGGER trg_test_end_backend ON tbl_file");
  // No new login or new harness: the same session has to work again after its database connection
  // was cut.
  announce(engineer_, file, data.size());
  const auto done = unpack<mx_WRPC_upload_file_chunk_head>(send(engineer_, file, 0, data).at(0));
  EXPECT_TRUE(done.upload_finished && done.file_stored);
  EXPECT_TRUE(std::filesystem::exists(work_file::storedFilePath(root(), file)));
}

TEST_F(WorkFile, AStoredFileGoneFromTheDiskIsAnsweredUnreadableAfterItsCause) {
  const std::string data = bytesOf(3000, 'u');
  const px_BLAKE2bHash file = digestOf(data);
  announce(engineer_, file, data.size());
  ASSERT_TRUE(unpack<mx_WRPC_upload_file_chunk_head>(send(engineer_, file, 0, data).at(0)).file_stored);
  const std::filesystem::path stored = work_file::storedFilePath(root(), file);
  // The row in tbl_file stays, so the download passes its database lookup and fails when it opens
  // the file.
  std::filesystem::remove(stored);

  const auto frames = h_.call(&work_file::crqw_download_file_chunk,
                              pack(k_download_chunk, visitor_, file, px_bitmap{}, std::int32_t{4096}));
  // A single frame: the failure is a status alone, with no empty or partial body after it.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(quorvex_test::status_of(frames[0]),
            status(k_download_chunk, 53,
                   "10271db5_0adf_4ea4_8ab7_f50b8414ea54:Failed to read file chunk from disk"));
  // The cause, with every value in place, then the request's own line.
  const auto cause = h_.logLines(
      "7888352c_4ad3_4e85_b705_96f861a4fafe:File does not exist: " + stored.string() + " , error: ");
  const auto outcome = h_.logLines("ee08a972_7b36_4f1e_9f80_f48e63468f0e:Failed to read file from disk");
  ASSERT_EQ(cause.size(), 1u);
  ASSERT_EQ(outcome.size(), 1u);
  // ":" matches both lines, so this list holds them in log order. The outcome being last means
  // that its cause was written before it.
  EXPECT_EQ(h_.logLines(":").back(), outcome[0]);
}

TEST_F(WorkFile, StartUpSettlesEachMarkerByItsRowAndKeepsWhatItCannotSettle) {
  namespace fs = std::filesystem;
  const fs::path tmp = work_file::tmpFolderPath(root());
  // Creates missing folders first, because a bucket's folder may not exist yet. The stream is a
  // temporary that closes at the end of the statement, so the bytes are on disk before recovery
  // runs. Empty bytes give an empty file.
  const auto place = [](const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  };
  // Committed: stored with its row, the marker left by a kill after the commit.
  const std::string kept = bytesOf(2000, 'c');
  const px_BLAKE2bHash committed = digestOf(kept);
  announce(engineer_, committed, kept.size());
  ASSERT_TRUE(unpack<mx_WRPC_upload_file_chunk_head>(send(engineer_, committed, 0, kept).at(0)).file_stored);
  place(work_file::intentMarkerPath(root(), committed), "");
  // Absent: moved into its bucket, killed before the row committed.
  const px_BLAKE2bHash absent = digestOf("never committed");
  place(work_file::storedFilePath(root(), absent), "never committed");
  place(work_file::intentMarkerPath(root(), absent), "");
  // Leftovers: an interrupted upload, and a marker-like name that is no digest.
  place(tmp / std::string(64, 'e'), "partial");
  place(tmp / "not-a-digest.moving", "");

  // The four entries in the temporary folder are two markers and two leftovers. Each marker is
  // settled by looking for its row: with a row the stored file stays, without one it is removed.
  // The marker goes in both cases, which is why the folder ends up empty.
  const work_file::px_recovery_counts first = work_file::recoverStore(h_.tenantConnection(), root());
  EXPECT_EQ(first.committed_kept, 1);
  EXPECT_EQ(first.uncommitted_removed, 1);
  EXPECT_EQ(first.leftovers_removed, 2);
  EXPECT_EQ(first.unsettled, 0);
  EXPECT_TRUE(fs::exists(work_file::storedFilePath(root(), committed)));
  EXPECT_FALSE(fs::exists(work_file::storedFilePath(root(), absent)));
  EXPECT_TRUE(fs::is_empty(tmp));

  // Without its database a marker stays, with its temporary file.
  const px_BLAKE2bHash pending = digestOf("pending");
  place(work_file::intentMarkerPath(root(), pending), "");
  place(work_file::tmpFilePath(root(), pending), "pending");
  // With a null connection no row can be looked up, so the marker counts as unsettled. Its
  // temporary file must not count as a leftover either, although the same kind of file without a
  // marker was removed above.
  const work_file::px_recovery_counts second = work_file::recoverStore(nullptr, root());
  EXPECT_EQ(second.unsettled, 1);
  EXPECT_EQ(second.leftovers_removed, 0);
  EXPECT_TRUE(fs::exists(work_file::intentMarkerPath(root(), pending)));
  EXPECT_TRUE(fs::exists(work_file::tmpFilePath(root(), pending)));
  // Cleared by hand so that the third run counts the stuck entry alone.
  fs::remove(work_file::intentMarkerPath(root(), pending));
  fs::remove(work_file::tmpFilePath(root(), pending));

  // A bucket entry without its row that cannot be removed (here a folder
  // that holds something) keeps its marker, so that a later start settles it.
  const px_BLAKE2bHash stuck = digestOf("stuck");
  // A folder stands at the stored file's path and holds an entry. Plain removal of a folder that
  // is not empty fails, on any account the tests run under.
  place(work_file::storedFilePath(root(), stuck) / "inside", "x");
  place(work_file::intentMarkerPath(root(), stuck), "");
  const work_file::px_recovery_counts third = work_file::recoverStore(h_.tenantConnection(), root());
  EXPECT_EQ(third.unsettled, 1);
  EXPECT_EQ(third.uncommitted_removed, 0);
  EXPECT_TRUE(fs::exists(work_file::intentMarkerPath(root(), stuck)));
}

TEST_F(WorkFile, ATemporaryFileThatCannotBeMadeIsAnsweredAfterItsCauseAndFreesTheLease) {
  namespace fs = std::filesystem;
  const fs::path tmp = work_file::tmpFolderPath(root());
  fs::remove_all(tmp);
  fs::create_directories(root());
  // A plain file at this path makes creation of the folder fail. The root must exist first, or the
  // file itself could not be written.
  std::ofstream(tmp) << "a file where the folder belongs";
  const std::string data = bytesOf(1500, 't');
  const px_BLAKE2bHash file = digestOf(data);

  EXPECT_EQ(quorvex_test::status_of(announce(engineer_, file, data.size()).at(0)),
            status(k_prepare, 11,
                   "53983aff_1f61_48d9_8771_5ed5d0bd0c68:Failed to create the temporary upload file"));
  // The store's line with both of its values, then the handler's own.
  const auto cause = h_.logLines("Failed to create dir:" + tmp.string() + " -> error:");
  const auto outcome =
      h_.logLines("4f768edf_db20_4fe1_b2ac_284e542e8781:Failed to create the temporary upload file");
  ASSERT_EQ(cause.size(), 1u);
  ASSERT_EQ(outcome.size(), 1u);
  const auto lines = h_.logLines(":");
  EXPECT_EQ(lines.back(), outcome[0]);
  // Both lines were asserted above and both contain ":", so at least two lines are present and
  // size() - 2 stays in range. The cause must come directly before the outcome.
  EXPECT_EQ(lines[lines.size() - 2], cause[0]);

  // With the blocking file gone the folder can be made again, and a granted lease shows that the
  // failed announcement did not keep its own.
  fs::remove(tmp);
  const auto again = unpack<mx_WRPC_upload_file_prepare>(announce(engineer_, file, data.size()).at(0));
  EXPECT_EQ(again.lease_result, px_lease_getting_result::LEASE_GRANTED);
}
