// Requests and replies of chunked file upload and download. The upload
// replies carry their request's code plus ten (3030, 3050). The upload chunk
// request is followed by a raw body frame and the download chunk reply by a
// raw data frame; neither frame is part of these records.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "server/core/px_hash.h"
#include "server/core/px_token.h"
#include "server/protocol/px_lease_results.h"
#include "server/protocol/px_operation_type.h"
#include "server/protocol/px_record_array.h"

struct mx_CRQW_upload_file_prepare {
  px_operation_type op = px_operation_type::CRQW_UPLOAD_FILE_PREPARE;
  px_token token;
  px_BLAKE2bHash file_hash;
  // Signed 32-bit, so the largest size that can be announced is 2,147,483,647 bytes.
  std::int32_t file_size = 0;

  friend bool operator==(const mx_CRQW_upload_file_prepare&, const mx_CRQW_upload_file_prepare&) = default;
  // op has to stay first: extractFeature takes the operation code from element 0 of the root
  // array. The other members are told apart by position alone, so reordering this list changes the
  // wire format even though the struct still compiles.
  MX_DEFINE_ARRAY(op, token, file_hash, file_size);
};

struct mx_WRPC_upload_file_prepare {
  px_operation_type op = px_operation_type::WRPC_UPLOAD_FILE_PREPARE;
  px_BLAKE2bHash file_hash;
  px_bitmap received_chunks;
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
  // Starts at 0, which matches no enumerator, so an untouched reply claims no lease verdict.
  px_lease_getting_result lease_result{};
  bool file_exists = false;

  friend bool operator==(const mx_WRPC_upload_file_prepare&, const mx_WRPC_upload_file_prepare&) = default;
  MX_DEFINE_ARRAY(op, file_hash, received_chunks, chunk_count, chunk_size, lease_result, file_exists);
};

struct mx_CRQW_upload_file_chunk_head {
  px_operation_type op = px_operation_type::CRQW_UPLOAD_FILE_CHUNK_HEAD;
  px_token token;
  px_BLAKE2bHash file_hash;
  // Same type as file_hash and next to it on the wire, so swapping the two would still decode
  // without an error.
  px_BLAKE2bHash chunk_hash;
  std::string extend_name;
  std::int32_t chunk_index = 0;

  friend bool operator==(const mx_CRQW_upload_file_chunk_head&,
                         const mx_CRQW_upload_file_chunk_head&) = default;
  MX_DEFINE_ARRAY(op, token, file_hash, chunk_hash, extend_name, chunk_index);
};

// Elements 1 to 4 hold the same members in the same order as in the upload prepare reply; only the
// two closing flags differ.
struct mx_WRPC_upload_file_chunk_head {
  px_operation_type op = px_operation_type::WRPC_UPLOAD_FILE_CHUNK_HEAD;
  px_BLAKE2bHash file_hash;
  px_bitmap received_chunks;
  std::int32_t chunk_count = 0;
  std::int32_t chunk_size = 0;
  bool upload_finished = false;
  bool file_stored = false;

  friend bool operator==(const mx_WRPC_upload_file_chunk_head&,
                         const mx_WRPC_upload_file_chunk_head&) = default;
  MX_DEFINE_ARRAY(op, file_hash, received_chunks, chunk_count, chunk_size, upload_finished, file_stored);
};

struct mx_CRQW_download_file_prepare {
  px_operation_type op = px_operation_type::CRQW_DOWNLOAD_FILE_PREPARE;
  px_token token;
  px_BLAKE2bHash file_hash;

  friend bool operator==(const mx_CRQW_download_file_prepare&,
                         const mx_CRQW_download_file_prepare&) = default;
  MX_DEFINE_ARRAY(op, token, file_hash);
};

// Here chunk_size comes before chunk_count, the reverse of both upload replies. Both are 32-bit
// integers, so code that assumes the upload order would decode cleanly with the two values
// exchanged.
struct mx_WRPC_download_file_prepare {
  px_operation_type op = px_operation_type::WRPC_DOWNLOAD_FILE_PREPARE;
  px_BLAKE2bHash file_hash;
  std::int32_t file_size = 0;
  std::int32_t chunk_size = 0;
  std::int32_t chunk_count = 0;
  bool file_exists = false;

  friend bool operator==(const mx_WRPC_download_file_prepare&,
                         const mx_WRPC_download_file_prepare&) = default;
  MX_DEFINE_ARRAY(op, file_hash, file_size, chunk_size, chunk_count, file_exists);
};

// There is no index member; the position comes from the bitmap. With no bit set the request is for
// chunk 0, and with three bits set it is for chunk 3, whichever three they are.
struct mx_CRQW_download_file_chunk {
  px_operation_type op = px_operation_type::CRQW_DOWNLOAD_FILE_CHUNK;
  px_token token;
  px_BLAKE2bHash file_hash;
  // Only the number of set bits is used: it is the index of the chunk.
  px_bitmap received_chunks;
  std::int32_t chunk_size = 0;

  friend bool operator==(const mx_CRQW_download_file_chunk&, const mx_CRQW_download_file_chunk&) = default;
  MX_DEFINE_ARRAY(op, token, file_hash, received_chunks, chunk_size);
};

struct mx_WRPC_download_file_chunk {
  px_operation_type op = px_operation_type::WRPC_DOWNLOAD_FILE_CHUNK;
  px_BLAKE2bHash file_hash;
  px_BLAKE2bHash chunk_hash;
  px_bitmap received_chunks;
  // Preset to false, so a reply counts as the last one only when the sender sets this explicitly.
  bool is_last_chunk = false;

  friend bool operator==(const mx_WRPC_download_file_chunk&, const mx_WRPC_download_file_chunk&) = default;
  MX_DEFINE_ARRAY(op, file_hash, chunk_hash, received_chunks, is_last_chunk);
};
