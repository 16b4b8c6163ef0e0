// px_file_store: the tenant's content-addressed file store on the local disk.
//
// A file is named by the 64 lower-case hex digits of its BLAKE2b-256 digest.
// While it is uploaded it lies at <root>/tmp/<hex>; once accepted it lies at
// <root>/<hex[0..2]>/<hex[2..4]>/<hex>. Paths are built only from a digest's
// hex text (never from request texts), and every operation that takes a hex
// text refuses anything but 64 lower-case hex digits.
//
// Chunks are written at their own offset (pwrite), so a chunk sent twice or
// out of order lands where it belongs. Data is forced to the disk with fsync;
// a file enters its bucket with one rename within the store, after which the
// bucket folder is synced, so it shows up whole or not at all and survives a
// crash once the move returned.
//
// Every operation that can fail returns a px_result (px_done) that carries
// the failing site and the system's message; it logs nothing itself (the
// caller writes the line, px_logFailure in px_result.h) and none throws. Two lines are
// the store's own: createEmptyFile notes at warn level a file that exists
// already, and genBLAKE2b, whose only failure (libsodium refusing its
// arguments) is answered with the all-zero digest, logs that failure.
//
// Thread-safety: the functions keep no state; callers must not write one file
// from two threads at once (the upload lease of a (tenant, digest) pair makes
// sure of that). Stored files never change, so reads need no lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "server/core/px_hash.h"
#include "server/runtime/px_result.h"

namespace work_file {

// Folder of the temporary upload files, below the store root.
inline constexpr std::string_view tmpDir = "tmp";
// Ending of the intent marker <root>/tmp/<hex>.moving: it stands while a file
// may lie in its bucket without a committed tbl_file row (from just before
// the rename until the commit's outcome is known).
inline constexpr std::string_view intentSuffix = ".moving";
// Bytes read at a time when a whole file is hashed.
inline constexpr std::int64_t hashBlockSize = 65536;

// True for exactly 64 lower-case hex digits.
bool isDigestHex(std::string_view hex);

// <root>/tmp
std::filesystem::path tmpFolderPath(const std::filesystem::path& root);
// <root>/tmp/<hex>
std::filesystem::path tmpFilePath(const std::filesystem::path& root, const px_BLAKE2bHash& digest);
// <root>/tmp/<hex>.moving
std::filesystem::path intentMarkerPath(const std::filesystem::path& root, const px_BLAKE2bHash& digest);
// <root>/<hex[0..2]>/<hex[2..4]>
std::filesystem::path bucketFolderPath(const std::filesystem::path& root, std::string_view hex);
// <root>/<hex[0..2]>/<hex[2..4]>/<hex>
std::filesystem::path storedFilePath(const std::filesystem::path& root, const px_BLAKE2bHash& digest);

// Makes the folder (and its parents) and creates <folder>/<name> empty unless
// it exists. An existing file (noted in the log) keeps its bytes, or is
// emptied when `truncate` is set. `name` must be a digest's hex text.
px_done createEmptyFile(const std::filesystem::path& folder, std::string_view name, bool truncate = false);

// Writes `length` bytes at byte `offset` of the existing file; the rest of
// the file is left as it is. A missing file is a failure, never made anew: a
// temporary file removed under an upload must not come back with holes.
px_done WriteFileChunk(const std::filesystem::path& file, std::int64_t offset, const void* data,
                       std::int64_t length);

// Forces the file's written data to the disk (fsync).
px_done PhysicalFlush(const std::filesystem::path& file);

// Makes the folder and its parents; done when a folder stands there.
px_done CreateTargetDirectory(const std::filesystem::path& folder);

// Digest of the whole file, streamed in hashBlockSize blocks.
px_result<px_BLAKE2bHash> genFileBLAKE2b(const std::filesystem::path& file);

// Digest of one buffer; all zero when libsodium fails.
px_BLAKE2bHash genBLAKE2b(const void* data, std::int64_t length);

// Moves <tmp_folder>/<hex> to its bucket place below `root` (creating the
// bucket folders), then syncs the bucket folder. Fails (and the source is left
// where it was) when the source is missing, hex is not a digest text, the
// folders cannot be made or the rename fails; when only the final sync fails
// the moved file is taken out of the bucket again.
px_done AtomicMoveToBucket(const std::filesystem::path& tmp_folder, const std::filesystem::path& root,
                           std::string_view hex);

// Creates the (empty) intent marker and syncs it and its folder, so that it
// is on the disk before the rename it announces.
px_done writeIntentMarker(const std::filesystem::path& marker);

// Removes a file; done when it is gone (also when it was not there).
px_done removeFile(const std::filesystem::path& file);

// Size in bytes of a regular file; fails when it cannot be read or is not a
// regular file.
px_result<std::int64_t> regularFileSize(const std::filesystem::path& file);

// Reads up to `length` bytes at `offset` into `buffer` (pread, repeated until
// `length` bytes or the end of the file). Returns the bytes read.
px_result<std::int64_t> readRange(const std::filesystem::path& file, std::int64_t offset, void* buffer,
                                  std::int64_t length);

}  // namespace work_file
