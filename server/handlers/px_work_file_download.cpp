// Chunked download: plan (3500) and chunks (3510).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "server/core/pgBind.h"
#include "server/core/px_bufferPool.h"
#include "server/handlers/px_file_store.h"
#include "server/handlers/px_work_file.h"
#include "server/handlers/px_work_file_common.h"
#include "server/protocol/px_file_messages.h"
#include "server/runtime/px_request_frame.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_tenantConfig.h"

namespace fs = std::filesystem;

namespace work_file {
namespace {

// Serves a stored file to a client piece by piece, keeping no state between requests. The first
// handler looks up the file's size by its digest and answers a plan of chunk size and count. The
// client then sends that chunk size and its map of received chunks with each chunk request, and
// readChunk works out from them which bytes come next. Those bytes go into a pooled send buffer
// that counts against the session's quota, are hashed for the reply head, and then follow it as
// the body. Both handlers need a verified token but no particular right.
constexpr px_frame_options k_download_frame{
    .verify_token = true, .right = px_right::none, .connection = true};

// Chunk size of the plan of a digest that is not stored.
constexpr std::int32_t k_absent_chunk_size = 262144;

// An absent row has no failure site here, because the plan answers it as an ordinary reply.
struct px_download_prepare_texts {
  static constexpr std::string_view size_sql = "select file_size from tbl_file where BLAKE2b=$1;";
  static constexpr px_site size_failed{
      "7a9df536_dbca_4ad9_8d47_8bd5653b69e2:Failed to query data from tbl_file",
      "6c07786b_4473_4f9c_835c_901263c19575:Failed to query data from tbl_file",
      px_result_code::DATABASE_FAILED};
};

// An absent row is not a failure of the query: it becomes an empty mount location, which readChunk
// reports as no_mount.
struct px_download_chunk_texts {
  static constexpr std::string_view location_sql = "select mount_location from tbl_file where BLAKE2b=$1";
  static constexpr px_site location_failed{
      "c589fe2e_bde2_47b9_a66c_66c6fa4445b0:Failed to query data from tbl_file",
      "642641f0_139e_4156_ad35_82b5d81a66f0:Failed to query data from tbl_file",
      px_result_code::DATABASE_FAILED};
  // Logged after readChunk's own line, which names the cause
  static constexpr px_site read_failed{
      "ee08a972_7b36_4f1e_9f80_f48e63468f0e:Failed to read file from disk",
      "10271db5_0adf_4ea4_8ab7_f50b8414ea54:Failed to read file chunk from disk",
      px_result_code::DISK_READ_FAILED};
};

// The causes readChunk names.
struct px_chunk_read_sites {
  // {} = the chunk size
  static constexpr px_site bad_size{"7517f351_7064_4090_a8a1_936a04892eac:chunk_size={}", {}};
  // {} = the digest
  static constexpr px_site no_mount{"4b7e0c92_d1a5_4f38_9e26_0c8b5d7f1a43:No mount location for file {}", {}};
  // {} = the path, then " , error: " and the system's message
  static constexpr px_site missing{"7888352c_4ad3_4e85_b705_96f861a4fafe:File does not exist: {}", {}};
  // The same
  static constexpr px_site not_regular{"5ce3f967_25b1_4981_b9a9_18d47c0479db:Not a regular file: {}", {}};
  // The same
  static constexpr px_site no_size{"a1cd4329_a8cf_4da3_ba9a_d337e736a72e:Failed to get file size: {}", {}};
  // {} = the path
  static constexpr px_site empty{"82d451d3_b8e0_4319_8e10_ecf237564e8f:File size is zero: {}", {}};
  // {} = the index, then the begin position and the file's size
  static constexpr px_site past_end{
      "7d89b96b_fe94_4f65_9ec4_5a3dd5e8b75e:chunk_index out of range. chunk_index={}", {}};
  // The file ended before the chunk did
  static constexpr px_site short_read{{}, {}};
  // {} = the exception's text
  static constexpr px_site threw{"9f6ce211_7b0c_45b8_85f6_f850dc87f88d:Exception in readChunk: {}",
                                 {},
                                 px_result_code::DISK_READ_FAILED,
                                 spdlog::level::err};
};

// The peer whose frames count together: the session of the token.
std::uint64_t peerOf(const px_token& token) {
  // Multiplying by an odd constant is reversible modulo 2^64, so equal session ids of two tenants
  // still give different values.
  const std::uint64_t peer = token.sessionId ^ (token.tenantId * 0x9e3779b97f4a7c15ULL);
  // Zero is replaced by 1, so the pool is never handed a peer key of 0.
  return peer != 0 ? peer : 1;
}

// The send buffer of one chunk reply: released when the reply is done
// unless sendFileChunk took it (which releases it itself, sent or not).
class px_chunk_buffer {
 public:
  explicit px_chunk_buffer(px_sendBuffer* buffer) : buffer_(buffer) {}
  // Runs on every way out of the handler, also after send or an early release; releaseBuffer then
  // receives null.
  ~px_chunk_buffer() { release(); }
  // A copy would hold the same pointer and release the buffer a second time.
  px_chunk_buffer(const px_chunk_buffer&) = delete;
  px_chunk_buffer& operator=(const px_chunk_buffer&) = delete;

  // Null when there is no pool, when no buffer was acquired, and after release or send.
  px_sendBuffer* get() const { return buffer_; }
  // Gives the buffer (and its place in the peer's quota) back at once.
  void release() { px_fileSendBufferPool::releaseBuffer(std::exchange(buffer_, nullptr)); }
  bool send(void* socket) {
    // The pointer is cleared before the call starts, so the destructor cannot release a buffer
    // that sendFileChunk now owns, even if the call throws.
    return px_fileSendBufferPool::sendFileChunk(socket, std::exchange(buffer_, nullptr), 0);
  }

 private:
  px_sendBuffer* buffer_;
};

}  // namespace

// Picks the next chunk from the number of chunks received, not from their positions, so the map
// must have no gaps. With 2 chunks of 262144 received of a 600000-byte file, reading begins at
// 524288, takes 75712 bytes and reports the last chunk.
px_result<px_chunk_read> readChunk(std::string_view mountLocation, const px_BLAKE2bHash& fileHash,
                                   std::int32_t chunkSize, const px_bitmap& received, px_sendBuffer* buffer) {
  try {
    // The chunk size comes from the client and bounds the write into the buffer, so it is checked
    // against the capacity before anything is read. A missing buffer, as after a spent quota,
    // leaves by the same exit.
    if (chunkSize < 1 || chunkSize > px_sendBuffer::capacity || buffer == nullptr || buffer->data == nullptr)
      return px_failed(px_chunk_read_sites::bad_size, std::to_string(chunkSize));
    if (mountLocation.empty()) return px_failed(px_chunk_read_sites::no_mount, fileHash.to_string());
    const fs::path path = storedFilePath(fs::path(mountLocation), fileHash);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // A status that could not be determined, for example for lack of permission, also counts as
    // not existing here; the appended system message tells the cases apart.
    if (!fs::exists(status))
      return px_failedWith(px_chunk_read_sites::missing, "{} , error: {}", path.string(), ec.message());
    if (!fs::is_regular_file(status))
      return px_failedWith(px_chunk_read_sites::not_regular, "{} , error: {}", path.string(), ec.message());
    const std::uintmax_t size = fs::file_size(path, ec);
    // On an error file_size returns the largest uintmax_t, so the code must be tested before the
    // size is used.
    if (ec) return px_failedWith(px_chunk_read_sites::no_size, "{} , error: {}", path.string(), ec.message());
    if (size == 0) return px_failed(px_chunk_read_sites::empty, path.string());
    const std::int64_t file_size = static_cast<std::int64_t>(size);
    const std::int64_t index = received.count();
    // The index is 64 bits wide, so the product is not cut to 32 bits.
    const std::int64_t begin = index * chunkSize;
    // Equality is refused too: a client that already holds both chunks of a 524288-byte file gets
    // a failure, not an empty chunk.
    if (begin >= file_size)
      return px_failedWith(px_chunk_read_sites::past_end, "{} beginPosition={} fileSize={}", index, begin,
                           file_size);
    const std::int64_t length = std::min<std::int64_t>(chunkSize, file_size - begin);
    const px_result<std::int64_t> read = readRange(path, begin, buffer->data, length);
    if (!read) return read.failure();
    // The chunk hash is computed from the buffer, so the client could not notice a short chunk by
    // it.
    if (*read != length) return px_failed(px_chunk_read_sites::short_read);
    // Set only after a complete read; the handler hashes exactly this many bytes.
    buffer->size = static_cast<std::int32_t>(length);
    return px_chunk_read{begin + length == file_size};
  } catch (const std::exception& e) {
    // Path building and allocation can throw; the caller sees that as a failed result like the
    // others.
    return px_failed(px_chunk_read_sites::threw, e.what());
  }
}

void crqw_download_file_prepare(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config) {
  const px_worker worker{session_socket, request_socket, pool, config};
  px_serve<mx_CRQW_download_file_prepare>(worker, k_download_frame, [&](auto& call) {
    const mx_CRQW_download_file_prepare& request = call.request;
    pgBind query(call.conn);
    if (executeByDigest(query, px_download_prepare_texts::size_sql, request.file_hash) != PQErrorCode::OK)
      return call.fail(px_download_prepare_texts::size_failed, query.getErrMsg());

    mx_WRPC_download_file_prepare reply;
    reply.file_hash = request.file_hash;
    // The reply keeps its preset size and count, and file_exists is set only for a stored file.
    if (query.getResNrow() == 0) {
      reply.chunk_size = k_absent_chunk_size;
      return call.reply(reply);
    }
    // Widened from the int4 column so that the rounding sum below cannot overflow 32 bits.
    const std::int64_t file_size = query.get<std::int32_t>(0, 0);
    const std::int64_t single = config->getSingleUploadSize(request.token.tenantId);
    // A file no larger than the single-upload size is planned as one chunk of that size; a larger
    // one is cut by the tenant's chunk size.
    const std::int64_t chunk = single < file_size ? config->getChunkSize(request.token.tenantId) : single;
    reply.file_size = static_cast<std::int32_t>(file_size);
    reply.chunk_size = static_cast<std::int32_t>(chunk);
    // Rounds up: 1000000 bytes in chunks of 262144 give 4. A configured size of 0 gives a count of
    // 0 instead of a division by zero.
    reply.chunk_count = static_cast<std::int32_t>(chunk > 0 ? (file_size + chunk - 1) / chunk : 0);
    reply.file_exists = true;
    return call.reply(reply);
  });
}

void crqw_download_file_chunk(void* session_socket, void* request_socket, px_bufferPool* pool,
                              px_fileSendBufferPool* file_pool, const px_tenantConfig* config) {
  const px_worker worker{session_socket, request_socket, pool, config, file_pool};
  px_serve<mx_CRQW_download_file_chunk>(worker, k_download_frame, [&](auto& call) {
    const mx_CRQW_download_file_chunk& request = call.request;
    pgBind query(call.conn);
    if (executeByDigest(query, px_download_chunk_texts::location_sql, request.file_hash) != PQErrorCode::OK)
      return call.fail(px_download_chunk_texts::location_failed, query.getErrMsg());
    const std::string mount = query.getResNrow() > 0 ? query.get<std::string>(0, 0) : std::string();

    // The peer's quota spent: answered as an unreadable chunk, never waited for.
    px_chunk_buffer buffer(file_pool != nullptr ? file_pool->acquireBufferFor(peerOf(request.token))
                                                : nullptr);
    const px_result<px_chunk_read> chunk =
        readChunk(mount, request.file_hash, request.chunk_size, request.received_chunks, buffer.get());
    if (!chunk) {
      buffer.release();  // before the answer, so that the peer's next request finds its quota
      return call.fail(px_after(chunk.failure(), px_failed(px_download_chunk_texts::read_failed)));
    }
    mx_WRPC_download_file_chunk reply;
    reply.file_hash = request.file_hash;
    // Covers this chunk only, so the client can check each one as it arrives.
    reply.chunk_hash = genBLAKE2b(buffer.get()->data, buffer.get()->size);
    // Returned as it came, without this chunk's bit; the client must add it before asking again,
    // or it gets the same chunk.
    reply.received_chunks = request.received_chunks;
    reply.is_last_chunk = chunk->is_last;
    // The callback refers to the local buffer, so it has to run before the handler returns. If it
    // is not called, the destructor gives the buffer back.
    return call.replyWithBody(reply, [&](void* socket) { return buffer.send(socket); });
  });
}

}  // namespace work_file
