// px_work_file: chunked upload into and download from the tenant's
// content-addressed file store (px_file_store.h).
//
// Upload: 3020 announces a file by digest and size; content already stored
// is answered at once, otherwise the session thread grants (or refuses) a
// lease that fixes the chunk plan and the temporary file is made. Each 3040
// brings one chunk (header frame plus one body frame): one question to the
// session thread checks its digest verdict and its place in the plan against
// the caller's lease and marks it; then its bytes are written at its own
// offset through the lease's assembly, which hashes chunks that come in plan
// order as they arrive. The chunk that completes the lease flushes the file,
// checks the whole-file digest (read back only when the chunks did not come
// in order), records the file in tbl_file and moves it into its bucket inside
// one transaction, whose commit decides whether the file is stored; an intent
// marker spans the rename and the commit (px_store_recovery.h). Uploading
// needs the ENGINEER or ADMINISTRATOR bit; an account has at most
// max_open_uploads_per_account uploads open.
//
// Download: 3500 gives the chunk plan of a stored file, 3510 sends the chunk
// at position count(received map) as a record and a raw frame read straight
// into a send block: one of the worker's file send buffers (zero copy) while
// the token's session holds fewer than two, otherwise a block of the frame's
// own; a session with eight chunk frames in flight (16 MiB at most) is
// answered 53 until they leave (px_peer_send_quota.h). Open to every
// verified token.
//
// Thread-safety: handlers run on their worker thread with that worker's
// sockets, pools and settings; leases are the session thread's.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "server/core/px_hash.h"
#include "server/runtime/px_handler.h"
#include "server/runtime/px_result.h"

struct px_sendBuffer;

namespace work_file {

void crqw_upload_file_prepare(void* session_socket, void* request_socket, px_bufferPool* pool,
                              const px_tenantConfig* config);
void crqw_upload_file_chunk_head(void* session_socket, void* request_socket, px_bufferPool* pool,
                                 const px_tenantConfig* config);
void crqw_download_file_prepare(void* session_socket, void* request_socket, px_bufferPool* pool,
                                const px_tenantConfig* config);
void crqw_download_file_chunk(void* session_socket, void* request_socket, px_bufferPool* pool,
                              px_fileSendBufferPool* file_pool, const px_tenantConfig* config);

// What readChunk put into its buffer.
struct px_chunk_read {
  bool is_last = false;  // the chunk ends the file
};

// Reads the chunk at position count(received) of the stored file of
// `fileHash` below `mountLocation` into `buffer` (its size set to the bytes
// read). Fails, naming the cause, for a chunk size outside 1 .. one send
// block, no buffer, an empty mount location, a missing, empty or unreadable
// file, or a position past its end.
px_result<px_chunk_read> readChunk(std::string_view mountLocation, const px_BLAKE2bHash& fileHash,
                                   std::int32_t chunkSize, const px_bitmap& received, px_sendBuffer* buffer);

// The group's rows of the operation table.
std::span<const px_handler_entry> handlerRows();

}  // namespace work_file
