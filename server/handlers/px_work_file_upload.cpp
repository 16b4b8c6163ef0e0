// Chunked upload: announcement (3020) and chunks (3040).
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_file_store.h"
#include "server/handlers/px_work_file.h"
#include "server/handlers/px_work_file_common.h"
#include "server/protocol/px_file_messages.h"
#include "server/runtime/px_request_frame.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_session_records.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace fs = std::filesystem;

namespace work_file {
namespace {

// The announcement's lease verdict for content that is stored already.
constexpr auto k_content_stored = static_cast<px_lease_getting_result>(0);

// A request that did not decode whole is refused by the frame: a digest or
// size would be taken as its preset, a chunk index left at 0.
constexpr px_frame_options k_upload_frame{.verify_token = true,
                                          .right = px_right::change,
                                          .whole_request = true,
                                          .account = true,
                                          .connection = true};

// Whether tbl_file holds a digest: asked by the announcement, by a chunk sent
// after its upload completed, and after a commit whose outcome was lost.
struct px_presence_texts {
  static constexpr std::string_view sql =
      "SELECT EXISTS (SELECT 1 FROM tbl_file WHERE BLAKE2b = $1) AS record_exists;";
  // {} = the database's message
  static constexpr px_site failed{"c0ccb5d2_48d2_43ec_8d00_6a6d3fc4fb05:Failed to execute sql:{}",
                                  "Failed to execute sql", px_result_code::DATABASE_FAILED};
};

// Both handlers ask the session thread about the caller's lease.
constexpr px_site k_lease_unanswered{
    "50c1254b_4a42_4ca2_b5c4_91541492b23d:The session thread did not answer the lease request",
    "f88e2a8d_0c13_4968_9140_d495c4768fdf:The upload lease could not be read",
    px_result_code::DATABASE_FAILED};

struct px_announce_sites {
  static constexpr px_site size_refused{
      {},
      "99188d92_261f_44c7_8a7b_2e6feb1f2dde:The file size must be at least 1 byte",
      px_result_code::FAILED};
  static constexpr px_site too_large{
      {},
      "8698a6c5_6158_4ba0_8b33_dc8d463edbac:The file is larger than this tenant accepts for upload",
      px_result_code::FAILED};
  static constexpr px_site cap_reached{
      {},
      "3b9e6d21_7a45_4c8f_b0d2_5e1f9a3c7d86:This account already has as many uploads open as it may; finish "
      "or abandon one first",
      px_result_code::FAILED};
  // Logged after the store's own line, which names the cause
  static constexpr px_site tmp_create_failed{
      "4f768edf_db20_4fe1_b2ac_284e542e8781:Failed to create the temporary upload file",
      "53983aff_1f61_48d9_8771_5ed5d0bd0c68:Failed to create the temporary upload file",
      px_result_code::DATABASE_FAILED};
};

struct px_chunk_sites {
  // {} = the file's digest
  static constexpr px_site mismatch{"check hash failed,file hash is:{}", "File chunk hash mismatch",
                                    px_result_code::CHUNK_HASH_MISMATCH, spdlog::level::warn};
  static constexpr px_site outside_plan{
      {},
      "c3316356_ed70_441e_af13_4c951a7d7b65:chunk_index is outside the upload plan",
      px_result_code::FAILED};
  static constexpr px_site wrong_length{
      {},
      "f06df56e_4a49_427b_9b4f_2668aedf4e91:The chunk's length does not match the upload plan",
      px_result_code::FAILED};
  // Logged after the store's own line, which names the cause
  static constexpr px_site write_failed{"35e31ed2_bf56_4649_b9f8_1fb004a73b54:Failed to write the file chunk",
                                        "dd8e148b_4b24_48cf_9843_11b2d747df9d:Failed to write the file chunk",
                                        px_result_code::DATABASE_FAILED};
};

// The completion of an upload: the whole-file check, the row, the move into
// the bucket, the commit.
struct px_completion_texts {
  // The assembled file is empty or too large for its row
  static constexpr px_site unstorable{{}, {}};
  // The assembled file does not hold the declared content
  static constexpr px_site other_content{{}, {}};
  static constexpr std::string_view insert_sql =
      "insert into tbl_file(BLAKE2b,file_size,extend_name,mount_location)values($1,$2,$3,$4)";
  // {} = the database's message
  static constexpr px_site insert_failed{
      "060a2fd8_449a_4704_a495_0732a89b8f64:Failed to insert data into tbl_file:{}",
      "Failed to insert data into tbl_file", px_result_code::DATABASE_FAILED};
  // Logged after the store's own line, which names the cause
  static constexpr px_site rename_failed{
      "1e48e655_1f8d_467c_88d5_872da85366ef:Failed to rename file into bucket dir",
      "c8f1ed11_127b_4d67_be38_aeafe394b2b2:Failed to rename file into bucket dir",
      px_result_code::DATABASE_FAILED};
  // {} = the database's message
  static constexpr px_site commit_failed{
      "0a899bed_790a_4df1_a544_9bc7e73058fd:Failed to commit the tbl_file row:{}",
      "Failed to insert data into tbl_file", px_result_code::DATABASE_FAILED};
};

// Whether tbl_file holds the digest. A connection too broken to take the
// statement at all (the binder throws) fails the test too, never with an
// exception that skips what the caller does with the file.
px_result<bool> storedInTable(PGconn* conn, const px_BLAKE2bHash& digest) {
  try {
    pgBind statement(conn);
    if (executeByDigest(statement, px_presence_texts::sql, digest) != PQErrorCode::OK ||
        statement.getResNrow() != 1)
      return px_failed(px_presence_texts::failed, statement.getErrMsg());
    return statement.get<bool>(0, 0);
  } catch (const std::exception& e) {
    return px_failed(px_presence_texts::failed, e.what());
  }
}

// The row test after a commit whose outcome was lost with the connection. A
// database that restarts is back within moments, and the moved file may only
// be removed once the row is known to be absent, so the test is asked again
// for a few seconds before the outcome is left unknown (the failure).
px_result<bool> storedAfterLostCommit(PGconn* conn, const px_BLAKE2bHash& digest) {
  constexpr int k_attempts = 10;
  constexpr auto k_pause = std::chrono::milliseconds(300);
  px_result<bool> stored = storedInTable(conn, digest);
  for (int attempt = 1; !stored && attempt < k_attempts; ++attempt) {
    std::this_thread::sleep_for(k_pause);
    stored = storedInTable(conn, digest);
  }
  return stored;
}

// The chunk reply with the lease's plan and map.
template <typename Plan>
mx_WRPC_upload_file_chunk_head chunkReply(const px_BLAKE2bHash& file_hash, const Plan& plan, bool finished,
                                          bool stored) {
  mx_WRPC_upload_file_chunk_head reply;
  reply.file_hash = file_hash;
  reply.received_chunks = plan.received_chunks;
  reply.chunk_count = plan.chunk_count;
  reply.chunk_size = plan.chunk_size;
  reply.upload_finished = finished;
  reply.file_stored = stored;
  return reply;
}

// The caller holds no lease for the content (none exists, it was cleared,
// or it is another user's): finished, not stored, empty map. A temporary
// file that no lease covers any more is removed; one that may be another
// lease's is kept.
void replyLeaseVanished(px_call<mx_CRQW_upload_file_chunk_head>& call, const px_tenantConfig* config,
                        bool file_may_be_leased) {
  const mx_CRQW_upload_file_chunk_head& request = call.request;
  const std::string_view root = config->getFileStorePath(request.token.tenantId);
  if (!file_may_be_leased && !root.empty())
    px_logIfFailed(removeFile(tmpFilePath(fs::path(root), request.file_hash)));
  mx_WRPC_upload_file_chunk_head reply;
  reply.file_hash = request.file_hash;
  reply.upload_finished = true;
  return call.reply(reply);
}

// One upload whose last chunk has arrived: everything the completion needs.
struct px_completion {
  px_call<mx_CRQW_upload_file_chunk_head>& call;
  const mx_SW_upload_chunk& lease;
  fs::path root;
  fs::path tmp_file;
  std::string hex;

  const px_BLAKE2bHash& digest() const { return call.request.file_hash; }
  std::uint64_t tenant() const { return call.request.token.tenantId; }

  // A failed completion: the lease is dropped and the temporary file removed,
  // so that the client can start again at once.
  void abandon() const {
    work_session::drop_lease(call.worker().session_socket, call.account, digest(), tenant());
    px_logIfFailed(removeFile(tmp_file));
  }
  void replyStored() { return call.reply(chunkReply(digest(), lease, true, true)); }
  void replyNotStored() { return call.reply(chunkReply(digest(), lease, true, false)); }
  // abandon(), then the failure answered.
  void fail(const px_site& site, std::string_view database_message = {}) {
    abandon();
    return call.fail(site, database_message);
  }
};

// The size of the assembled temporary file once it is on the disk, can be
// stored (1 byte to the largest int4) and holds the declared content: the
// digest of the chunks as they arrived in plan order, or -- when they did not
// come in order, or the file is not the planned size -- the file read back.
px_result<std::int64_t> assembledSize(const px_completion& done) {
  const px_result<std::int64_t> size = regularFileSize(done.tmp_file);
  if (!size) return size;
  const px_done flushed = PhysicalFlush(done.tmp_file);
  if (!flushed) return flushed.failure();
  if (*size < 1 || *size > std::numeric_limits<std::int32_t>::max())
    return px_failed(px_completion_texts::unstorable);
  const std::optional<px_BLAKE2bHash> streamed = done.lease.assembly->digest(done.lease.chunk_count);
  if (streamed && *size == done.lease.file_size) {
    if (*streamed != done.digest()) return px_failed(px_completion_texts::other_content);
    return size;
  }
  const px_result<px_BLAKE2bHash> read = genFileBLAKE2b(done.tmp_file);
  if (!read) return read.failure();
  if (*read != done.digest()) return px_failed(px_completion_texts::other_content);
  return size;
}

// Flush, whole-file check, row, rename into the bucket, commit -- in this
// order; file_stored is answered true only after the commit.
void completeUpload(px_completion done) {
  // A file that cannot be stored is answered "not stored", not with its
  // failure, whose line is written here.
  const px_result<std::int64_t> size = assembledSize(done);
  if (!size) {
    px_logFailure(size.failure());
    done.abandon();
    return done.replyNotStored();
  }

  px_transaction transaction(done.call.conn);
  if (!transaction.begin()) return done.fail(px_completion_texts::insert_failed, transaction.errorMessage());
  pgBind insert(done.call.conn);
  insert.bindBinary(done.digest().data(), px_BLAKE2bHash::size());
  insert.bind(static_cast<std::int32_t>(*size));
  insert.bind(done.call.request.extend_name);
  insert.bind(done.root.string());
  const PQErrorCode inserted = insert.execute(px_completion_texts::insert_sql);
  if (inserted == PQErrorCode::UNIQUE_VIOLATION) {
    // Another upload stored the same content meanwhile: it is stored.
    transaction.rollback();
    done.abandon();
    return done.replyStored();
  }
  if (inserted != PQErrorCode::OK) {
    transaction.rollback();
    return done.fail(px_completion_texts::insert_failed, insert.getErrMsg());
  }
  // From the rename until the commit's outcome is known the bucket file may
  // lack its row; the marker lets the next start-up settle a crash in between.
  const fs::path marker = intentMarkerPath(done.root, done.digest());
  px_done moved = writeIntentMarker(marker);
  if (moved) moved = AtomicMoveToBucket(tmpFolderPath(done.root), done.root, done.hex);
  if (!moved) {
    px_logFailure(moved.failure());
    transaction.rollback();
    px_logIfFailed(removeFile(marker));
    return done.fail(px_completion_texts::rename_failed);
  }
  if (transaction.commit()) {
    px_logIfFailed(removeFile(marker));
    return done.replyStored();
  }

  // The commit failed or its outcome was lost with the connection: keep the
  // stored file unless the row is known to be absent. An outcome still
  // unknown keeps the marker for the start-up.
  const px_result<bool> stored = storedAfterLostCommit(done.call.conn, done.digest());
  if (stored) px_logIfFailed(removeFile(marker));
  if (stored && *stored) return done.replyStored();
  if (stored) px_logIfFailed(removeFile(storedFilePath(done.root, done.digest())));
  return done.fail(px_completion_texts::commit_failed, transaction.errorMessage());
}

}  // namespace

void crqw_upload_file_prepare(void* session_socket, void* request_socket, px_bufferPool* pool,
                              const px_tenantConfig* config) {
  const px_worker worker{session_socket, request_socket, pool, config};
  px_serve<mx_CRQW_upload_file_prepare>(worker, k_upload_frame, [&](auto& call) {
    const mx_CRQW_upload_file_prepare& request = call.request;
    const std::uint64_t tenant = request.token.tenantId;

    const px_result<bool> stored = storedInTable(call.conn, request.file_hash);
    if (!stored) return call.fail(stored.failure());

    mx_WRPC_upload_file_prepare reply;
    reply.file_hash = request.file_hash;
    if (*stored) {
      reply.lease_result = k_content_stored;
      reply.file_exists = true;
      return call.reply(reply);
    }
    if (request.file_size < 1) return call.fail(px_announce_sites::size_refused);
    const std::string_view root = config->getFileStorePath(tenant);
    if (root.empty()) return call.fail(k_no_store_root);

    auto lease = work_session::request_lease(session_socket, call.account, request.file_hash, tenant,
                                             request.file_size);
    if (!lease) return call.fail(k_lease_unanswered);
    for (const px_BLAKE2bHash& idle : lease->given_up)
      px_logIfFailed(removeFile(tmpFilePath(fs::path(root), idle)));
    if (lease->account_cap_reached) return call.fail(px_announce_sites::cap_reached);
    if (lease->result == px_lease_getting_result::LEASE_UNAVAILABLE && lease->chunk_count == 0)
      return call.fail(px_announce_sites::too_large);

    if (lease->result == px_lease_getting_result::LEASE_GRANTED) {
      // A lease without chunks starts from an empty file, whatever an earlier
      // run left behind; a resumed one keeps the bytes of its chunks.
      const bool fresh = lease->received_chunks.none();
      const px_done created =
          createEmptyFile(tmpFolderPath(fs::path(root)), request.file_hash.to_string(), fresh);
      if (!created) {
        work_session::drop_lease(session_socket, call.account, request.file_hash, tenant);
        return call.fail(px_after(created.failure(), px_failed(px_announce_sites::tmp_create_failed)));
      }
    }
    reply.received_chunks = lease->received_chunks;
    reply.chunk_count = lease->chunk_count;
    reply.chunk_size = lease->chunk_size;
    reply.lease_result = lease->result;
    return call.reply(reply);
  });
}

void crqw_upload_file_chunk_head(void* session_socket, void* request_socket, px_bufferPool* pool,
                                 const px_tenantConfig* config) {
  const px_worker worker{session_socket, request_socket, pool, config};
  px_serve<mx_CRQW_upload_file_chunk_head>(worker, k_upload_frame, [&](auto& call) {
    const mx_CRQW_upload_file_chunk_head& request = call.request;
    const std::uint64_t tenant = request.token.tenantId;
    const char* body = pool->getBodyData();
    const std::int64_t body_size = pool->getBodySize();

    const bool digest_matches = genBLAKE2b(body, body_size) == request.chunk_hash;
    if (!digest_matches)
      logSite(px_chunk_sites::mismatch, spdlog::level::warn, request.file_hash.to_string());
    // One question: the caller's lease, the chunk checked against its plan,
    // and the mark (made before the bytes are written).
    auto answer = work_session::upload_chunk(session_socket, call.account, request.file_hash, tenant,
                                             request.chunk_index, body_size, digest_matches);
    if (!answer) return call.fail(k_lease_unanswered);
    switch (answer->verdict) {
      case px_chunk_verdict::no_lease:
        // The mismatch has been logged above.
        if (!digest_matches)
          return call.status(px_chunk_sites::mismatch.code, px_chunk_sites::mismatch.reply);
        return replyLeaseVanished(call, config, answer->held_by_another);
      case px_chunk_verdict::digest_mismatch:
        return call.reply(chunkReply(request.file_hash, *answer, false, false));
      case px_chunk_verdict::outside_plan:
        return call.fail(px_chunk_sites::outside_plan);
      case px_chunk_verdict::wrong_length:
        return call.fail(px_chunk_sites::wrong_length);
      case px_chunk_verdict::already_complete: {
        // Sent again once the upload was complete: the file belongs to the
        // completion, and the table tells the outcome.
        const px_result<bool> stored = storedInTable(call.conn, request.file_hash);
        return call.reply(chunkReply(request.file_hash, *answer, true, stored && *stored));
      }
      case px_chunk_verdict::more_needed:
      case px_chunk_verdict::all_received:
        break;
    }
    const std::string_view root = config->getFileStorePath(tenant);
    if (root.empty()) return call.fail(k_no_store_root);
    const fs::path tmp_file = tmpFilePath(fs::path(root), request.file_hash);
    const bool last = answer->verdict == px_chunk_verdict::all_received;
    px_completion done{call, *answer, fs::path(root), tmp_file, request.file_hash.to_string()};

    const std::int64_t offset = static_cast<std::int64_t>(request.chunk_index) * answer->chunk_size;
    // The chunk is fed into the running digest when its turn finishes: after
    // the reply, so that the hashing overlaps the client's next chunk.
    px_done written;
    auto turn = answer->assembly->append(request.chunk_index, body, body_size, [&] {
      written = WriteFileChunk(tmp_file, offset, body, body_size);
      return written.ok();
    });
    switch (turn.result()) {
      case px_upload_assembly::px_append::retired:
        // The lease was removed meanwhile; the file may be a newer lease's.
        return replyLeaseVanished(call, config, true);
      case px_upload_assembly::px_append::write_failed:
        px_logIfFailed(written);
        // Dropping the lease retires its assembly, which waits for this turn.
        turn.finish();
        if (last) done.abandon();
        return call.fail(px_chunk_sites::write_failed);
      case px_upload_assembly::px_append::written:
        break;
    }
    if (!last) return call.reply(chunkReply(request.file_hash, *answer, false, false));
    turn.finish();
    return completeUpload(done);
  });
}

}  // namespace work_file
