/*
 * Keeps files on disk under the hex text of their BLAKE2b digest. A file is created empty in the
 * temporary folder, filled by chunks at given offsets, flushed, and then renamed into a two-level
 * bucket folder. The flush has to come before the move, since AtomicMoveToBucket syncs the bucket
 * folder but not the file's data. Calls share no state except the file system: an operation that
 * needs a descriptor opens its own and closes it. Most failures return as a site with the path and
 * the system's message; genBLAKE2b logs its failure instead.
 */
#include "server/handlers/px_file_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "common/px_unique_fd.h"
#include "server/runtime/px_result.h"

namespace fs = std::filesystem;

namespace work_file {
namespace {

constexpr auto k_err = spdlog::level::err;
constexpr auto k_warn = spdlog::level::warn;
constexpr auto k_critical = spdlog::level::critical;

// What the store's operations say when they fail. Nothing here is a reply:
// the handler answers with a site of its own.
struct px_store_sites {
  // {} = the path, then " for flush: " and the system's message
  static constexpr px_site sync_open{"c3a7e9d1_5f2b_4e84_b0c6_8d1f4a7e2b59:Failed to open {}", {}};
  // {} = the path, then ": " and the system's message
  static constexpr px_site sync{"f0b4d8a2_6c1e_4d37_9a5f_3e2c7b1d0a64:Failed to flush {}", {}};
  // {} = the refused name
  static constexpr px_site name_refused{
      "5d0e8b71_c2f4_4a93_b7e6_1a9f3c0d4b82:Refused temporary file name: {}", {}};
  // {} = the folder, then " -> error:" and the system's message
  static constexpr px_site folder_failed{"Failed to create dir:{}", {}};
  // {} = the path, then ", Error Code: " and errno
  static constexpr px_site file_exists{
      "Failed to create file or file exists. Path: {}", {}, px_result_code::DATABASE_FAILED, k_warn};
  // {} = the path, then ": " and the system's message
  static constexpr px_site stale_failed{"8a3f5c1e_9d27_4b60_a4e8_2c7b0f6d9e13:Failed to empty stale file {}",
                                        {}};
  // {} = the exception's text
  static constexpr px_site create_threw{
      "Failed to create empty file exception: {}", {}, px_result_code::DATABASE_FAILED, k_err};
  // {} = what failed
  static constexpr px_site write_failed{"2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:{}",
                                        {}};
  // {} = the system's message
  static constexpr px_site folder_threw{"3a933b6c_bb17_48f3_89d3_322ec8d47a1f:Create directory exception:{}",
                                        {}};
  // Something else stands where the folder belongs
  static constexpr px_site not_a_folder{{}, {}};
  // {} = the path
  static constexpr px_site hash_open{"01f27720_311a_434b_9573_8846a2a13aab:Error: Could not open file '{}'",
                                     {}};
  // Libsodium refused to start or end the digest
  static constexpr px_site hash_state{
      "eace8763_346a_4aa1_a033_0bfb7d84e300:Failed to initialize crypto_generichash", {}};
  // {} = the path
  static constexpr px_site hash_read{"a4568dcc_6397_4fab_af8d_2be886ddc531:Failed to read file '{}'", {}};
  // Libsodium refused a one-shot digest
  static constexpr px_site block_hash{
      "44c0ca41_74cc_4c03_82bd_2aa95f45612e:Failed to calculate file block hash", {}};
  // A bucket route from anything but a digest text
  static constexpr px_site bad_hex{
      "a0436d57_1b06_4d12_840e_bc09c6175112:Invalid hash length for bucket routing", {}};
  // {} = the source
  static constexpr px_site source_missing{
      "a3fcc643_5991_43e4_8fa6_94c2b7e34d67:Source tmp file does not exist:{}", {}};
  // {} = the bucket folder
  static constexpr px_site bucket_failed{
      "a51ddccd_f3d4_4183_9a26_94373414a154:Failed to create bucket directory:{}", {}};
  // {} = the source, then " to ", the target, " Reason：" and the message
  static constexpr px_site rename_failed{"75fc49ba_cac6_470c_b2d7_75c6da88b3ec:Atomic rename failed. From:{}",
                                         {}};
  // {} = the exception's text
  static constexpr px_site move_threw{
      "0cb861d4_4adc_432f_ab71_632bc753d15a:Exception in AtomicMoveToBucket:{}", {}};
  // {} = the marker, then ": " and the system's message
  static constexpr px_site marker_failed{
      "5b7e2c90_3d4a_4f18_9c61_e0a8b2d7f435:Failed to write the intent marker {}", {}};
  // {} = the file, then ": " and the system's message
  static constexpr px_site remove_failed{"7c2e9a41_d8b3_4f65_a1e0_6b4d3f9c2a87:Failed to remove file {}",
                                         {},
                                         px_result_code::DATABASE_FAILED,
                                         k_err};
  // {} = the path, then " , error: " and the system's message
  static constexpr px_site size_failed{"a1cd4329_a8cf_4da3_ba9a_d337e736a72e:Failed to get file size: {}",
                                       {}};
  // {} = the path, then " , error: not a regular file"
  static constexpr px_site not_regular{"5ce3f967_25b1_4981_b9a9_18d47c0479db:Not a regular file: {}", {}};
  // A range read with a negative offset or length, or without a buffer
  static constexpr px_site bad_range{{}, {}};
  // {} = the path, then " , errno=", errno, " , reason=" and the message
  static constexpr px_site read_open{"ea4ab526_19a9_45ec_ac03_ccee0926be5d:Failed to open file: {}",
                                     {},
                                     px_result_code::DATABASE_FAILED,
                                     k_err};
  // {} = the path, then the lengths, errno and the message
  static constexpr px_site read_failed{"9f26a526_ff08_4197_862e_2ab092edcf8f:File read failed: {}",
                                       {},
                                       px_result_code::DATABASE_FAILED,
                                       k_err};
};

// Takes the number as an argument, so a caller can save errno before later calls overwrite it.
std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Retries only an open that a signal interrupted. Any other failure returns an empty descriptor
// with errno still set, which callers read for their message. O_CLOEXEC keeps the descriptor out
// of programs the process starts; `mode` matters only together with O_CREAT.
px_unique_fd openRetrying(const fs::path& file, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return px_unique_fd(fd);
  }
}

// Opens the file or folder with `flags` and forces its data to the disk.
px_done syncPath(const fs::path& path, int flags) {
  // The caller picks the flags because a folder cannot be opened for writing: files come with
  // O_WRONLY, folders with O_RDONLY and O_DIRECTORY.
  px_unique_fd fd = openRetrying(path, flags);
  if (!fd)
    return px_failedWith(px_store_sites::sync_open, "{} for flush: {}", path.string(), errnoText(errno));
  if (::fsync(fd.get()) != 0)
    return px_failedWith(px_store_sites::sync, "{}: {}", path.string(), errnoText(errno));
  return {};
}

// Repeats io(bytes done so far) -- a pread or pwrite of the rest -- until
// `length` bytes have moved or io reports the end (0). Returns the bytes
// moved, -1 on an error (errno kept).
template <typename Io>
std::int64_t transferAll(std::int64_t length, Io io) {
  // With a length of 10 and a first call that moves 6, io is called again with 6 and must move the
  // remaining 4. A length of 0 returns 0 without calling io. An error gives -1 even when earlier
  // rounds moved bytes, so a partial count is returned only at the end of the file.
  std::int64_t done = 0;
  while (done < length) {
    const ssize_t n = io(done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += n;
  }
  return done;
}

// Capitals are refused so that a digest has one spelling; on a case-sensitive file system "AB" and
// "ab" would be two different paths.
bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isDigestHex(std::string_view hex) {
  // Two digits stand for one byte, so a 32-byte digest would need exactly 64. As neither '/' nor
  // '.' can pass, an accepted text is a single path component, which createEmptyFile and
  // AtomicMoveToBucket rely on when they append it to a folder.
  if (hex.size() != 2 * px_BLAKE2bHash::size()) return false;
  for (char c : hex)
    if (!isLowerHexDigit(c)) return false;
  return true;
}

fs::path tmpFolderPath(const fs::path& root) { return root / tmpDir; }

fs::path tmpFilePath(const fs::path& root, const px_BLAKE2bHash& digest) {
  return tmpFolderPath(root) / digest.to_string();
}

// The marker lies beside the temporary file and differs from it only by the suffix, so either path
// can be built from the digest alone.
fs::path intentMarkerPath(const fs::path& root, const px_BLAKE2bHash& digest) {
  return tmpFolderPath(root) / (digest.to_string() + std::string(intentSuffix));
}

// The first two digit pairs name the folders: "ab12..." goes to root/ab/12. This spreads the files
// over at most 65536 folders. The text needs at least two characters, or the second substr throws.
fs::path bucketFolderPath(const fs::path& root, std::string_view hex) {
  return root / hex.substr(0, 2) / hex.substr(2, 2);
}

// Must build the same path as the target in AtomicMoveToBucket, or moved files would not be found
// again.
fs::path storedFilePath(const fs::path& root, const px_BLAKE2bHash& digest) {
  const std::string hex = digest.to_string();
  return bucketFolderPath(root, hex) / hex;
}

// A file that is already there counts as success: its presence is logged, and `truncate` decides
// whether its content stays. Success therefore does not promise an empty file unless `truncate` is
// set.
px_done createEmptyFile(const fs::path& folder, std::string_view name, bool truncate) {
  try {
    // Checked before the name is joined to the folder, so a name with separators or ".." never
    // forms a path.
    if (!isDigestHex(name)) return px_failed(px_store_sites::name_refused, std::string(name));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      return px_failedWith(px_store_sites::folder_failed, "{} -> error:{}", folder.string(), ec.message());
    const fs::path file = folder / name;
    // O_EXCL makes the test and the creation one step: of two callers racing for the same name,
    // one creates the file and the other gets EEXIST.
    px_unique_fd fd = openRetrying(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd) return {};
    // Saved at once, because building the message below may change errno, and the EEXIST test
    // still needs it.
    const int error = errno;
    const px_failure not_created =
        px_failedWith(px_store_sites::file_exists, "{}, Error Code: {}", file.string(), error);
    if (error != EEXIST) return not_created;
    // An existing file is what an earlier run or upload left: noted, and
    // kept or emptied.
    px_logFailure(not_created);
    if (!truncate) return {};
    // Without O_CREAT, a file removed in the meantime is a failure here. O_NOFOLLOW makes a
    // symbolic link fail too, rather than emptying the file it points to.
    px_unique_fd existing = openRetrying(file, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (!existing)
      return px_failedWith(px_store_sites::stale_failed, "{}: {}", file.string(), errnoText(errno));
    return {};
  } catch (const std::exception& e) {
    return px_failed(px_store_sites::create_threw, e.what());
  }
}

// Writes at an absolute offset, so chunks may come in any order. The file must exist already, even
// for a length of 0. A chunk beyond the current end leaves a gap that reads as zeros until it is
// filled. Success means the system took the bytes, not that they are on the disk; PhysicalFlush
// does that.
px_done WriteFileChunk(const fs::path& file, std::int64_t offset, const void* data, std::int64_t length) {
  try {
    if (offset < 0 || length < 0 || (length > 0 && data == nullptr))
      return px_failedWith(px_store_sites::write_failed, "bad range {}+{}", offset, length);
    px_unique_fd fd = openRetrying(file, O_WRONLY | O_NOFOLLOW);
    if (!fd)
      return px_failedWith(px_store_sites::write_failed, "open {}: {}", file.string(), errnoText(errno));
    const char* bytes = static_cast<const char*>(data);
    // At offset 4096 with length 1000, if the first pwrite takes 600 bytes, the next one sends the
    // 400 from bytes + 600 to position 4696.
    const std::int64_t written = transferAll(length, [&](std::int64_t done) {
      return ::pwrite(fd.get(), bytes + done, static_cast<std::size_t>(length - done),
                      static_cast<off_t>(offset + done));
    });
    if (written != length)
      return px_failedWith(px_store_sites::write_failed, "write {}: {}", file.string(), errnoText(errno));
    // Closed explicitly because some file systems report a failed write only at close, and a
    // destructor could not return that error.
    if (!fd.close())
      return px_failedWith(px_store_sites::write_failed, "close {}: {}", file.string(), errnoText(errno));
    return {};
  } catch (const std::exception& e) {
    return px_failed(px_store_sites::write_failed, e.what());
  }
}

// A fresh descriptor is enough, since fsync covers the file's data whichever descriptor wrote it.
// A missing file is a failure, as O_CREAT is not given.
px_done PhysicalFlush(const fs::path& file) { return syncPath(file, O_WRONLY | O_NOFOLLOW); }

// Succeeds when the folder exists at the end, whoever created it. Anything else standing at the
// path fails with a site that has no log text.
px_done CreateTargetDirectory(const fs::path& folder) {
  try {
    std::error_code ec;
    // This follows symbolic links, so a link to a folder is accepted. If the status cannot be
    // read, the path counts as absent and the creation below reports the actual error.
    const fs::file_status status = fs::status(folder, ec);
    if (fs::exists(status)) {
      if (fs::is_directory(status)) return {};
      return px_failed(px_store_sites::not_a_folder);
    }
    // Only the error code is tested: the return value is false when another caller created the
    // folder first, which is no failure.
    fs::create_directories(folder, ec);
    if (ec) return px_failed(px_store_sites::folder_threw, ec.message());
    if (!fs::is_directory(folder, ec)) return px_failed(px_store_sites::not_a_folder);
    return {};
  } catch (const std::exception& e) {
    return px_failed(px_store_sites::folder_threw, e.what());
  }
}

// Hashes block by block, so memory use does not grow with the file. An empty file leaves the loop
// at once and gives the digest of no bytes. For equal content the result equals that of
// genBLAKE2b, because both use no key and the same digest length.
px_result<px_BLAKE2bHash> genFileBLAKE2b(const fs::path& file) {
  px_unique_fd fd = openRetrying(file, O_RDONLY);
  if (!fd) return px_failed(px_store_sites::hash_open, file.string());
  crypto_generichash_state state;
  // The length given here must match the one given to the final call. It also enters the BLAKE2b
  // computation, so a shorter digest is not a prefix of a longer one.
  if (crypto_generichash_init(&state, nullptr, 0, px_BLAKE2bHash::size()) != 0)
    return px_failed(px_store_sites::hash_state);
  std::vector<unsigned char> block(static_cast<std::size_t>(hashBlockSize));
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return px_failed(px_store_sites::hash_read, file.string());
    }
    // Passes on the n bytes just read and not the whole block, whose tail may still hold bytes of
    // an earlier read.
    crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  unsigned char out[px_BLAKE2bHash::size()];
  if (crypto_generichash_final(&state, out, sizeof out) != 0) return px_failed(px_store_sites::hash_state);
  px_BLAKE2bHash digest(out);
  // The digest object has to be built before this, as `out` holds only zeros afterwards.
  sodium_memzero(out, sizeof out);
  return digest;
}

// Has no failure result: bad arguments or a refused digest are logged and a default-constructed
// hash is returned. A null pointer with length 0 is valid and gives the digest of no bytes. The
// sign is tested first because -1 cast to unsigned would become a huge length.
px_BLAKE2bHash genBLAKE2b(const void* data, std::int64_t length) {
  unsigned char out[px_BLAKE2bHash::size()];
  if (length < 0 || (length > 0 && data == nullptr) ||
      crypto_generichash(out, sizeof out, static_cast<const unsigned char*>(data),
                         static_cast<unsigned long long>(length), nullptr, 0) != 0) {
    px_logFailure(px_failed(px_store_sites::block_hash));
    return {};
  }
  return px_BLAKE2bHash(out);
}

// The temporary folder and the root must lie on one file system, since a rename cannot cross to
// another. A file already stored under the digest is replaced in one step, so a reader opening the
// target gets either the old file or the new one whole, never a partly copied one.
px_done AtomicMoveToBucket(const fs::path& tmp_folder, const fs::path& root, std::string_view hex) {
  try {
    if (!isDigestHex(hex)) return px_failed(px_store_sites::bad_hex);
    const fs::path source = tmp_folder / hex;
    std::error_code ec;
    // Looks at the entry itself without following it, so a symbolic link whose target is gone
    // still counts as present.
    if (!fs::exists(fs::symlink_status(source, ec)))
      return px_failed(px_store_sites::source_missing, source.string());
    const fs::path bucket = bucketFolderPath(root, hex);
    const px_done folder = CreateTargetDirectory(bucket);
    // The folder's failure is handed on together with the bucket's, so the cause is kept.
    if (!folder) return px_after(folder.failure(), px_failed(px_store_sites::bucket_failed, bucket.string()));
    const fs::path target = bucket / hex;
    if (::renameat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str()) != 0)
      return px_failedWith(px_store_sites::rename_failed, "{} to {} Reason：{}", source.string(),
                           target.string(), errnoText(errno));
    // The new name is an entry of the bucket folder; without syncing that folder, a crash could
    // lose the name although the file's data had been flushed.
    const px_done synced = syncPath(bucket, O_RDONLY | O_DIRECTORY);
    // Not on the disk for sure: the file leaves the bucket again.
    if (!synced) px_logIfFailed(removeFile(target));
    // After a failed sync the source name is gone as well, so the file has to be written again
    // before another try. The caller gets the sync's failure; one from the removal is only logged.
    return synced;
  } catch (const std::exception& e) {
    return px_failed(px_store_sites::move_threw, e.what());
  }
}

// The marker's existence is its whole message, so the file stays empty and one left from before is
// simply reused. The folder must exist already, as it is not created here.
px_done writeIntentMarker(const fs::path& marker) {
  px_unique_fd fd = openRetrying(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!fd) return px_failedWith(px_store_sites::marker_failed, "{}: {}", marker.string(), errnoText(errno));
  // The order matters: first the file, then below the folder that holds its name. Only after both
  // does success mean that the marker survives a crash.
  if (::fsync(fd.get()) != 0 || !fd.close())
    return px_failedWith(px_store_sites::marker_failed, "{}: {}", marker.string(), errnoText(errno));
  return syncPath(marker.parent_path(), O_RDONLY | O_DIRECTORY);
}

// A file that is already gone counts as removed, so the call can be repeated. Just the name is
// deleted; a process that has the file open can go on reading it.
px_done removeFile(const fs::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
  return px_failedWith(px_store_sites::remove_failed, "{}: {}", file.string(), errnoText(errno));
}

px_result<std::int64_t> regularFileSize(const fs::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0)
    return px_failedWith(px_store_sites::size_failed, "{} , error: {}", file.string(), errnoText(errno));
  // Refuses folders and devices, whose st_size does not tell how many bytes can be read.
  if (!S_ISREG(info.st_mode))
    return px_failedWith(px_store_sites::not_regular, "{} , error: not a regular file", file.string());
  return static_cast<std::int64_t>(info.st_size);
}

// Returns the bytes actually read, which are fewer than `length` at the end of the file. For a
// file of 100 bytes, offset 80 with length 50 gives 20, and offset 100 gives 0; the rest of the
// buffer is left untouched. Callers must use the returned count and not `length`.
px_result<std::int64_t> readRange(const fs::path& file, std::int64_t offset, void* buffer,
                                  std::int64_t length) {
  if (offset < 0 || length < 0 || (length > 0 && buffer == nullptr))
    return px_failed(px_store_sites::bad_range);
  px_unique_fd fd = openRetrying(file, O_RDONLY);
  if (!fd) {
    const int error = errno;
    return px_failedWith(px_store_sites::read_open, "{} , errno={} , reason={}", file.string(), error,
                         errnoText(error));
  }
  char* bytes = static_cast<char*>(buffer);
  const std::int64_t done = transferAll(length, [&](std::int64_t read) {
    return ::pread(fd.get(), bytes + read, static_cast<std::size_t>(length - read),
                   static_cast<off_t>(offset + read));
  });
  if (done < 0) {
    // Copied first so that the number and the text in the message describe the same error.
    const int error = errno;
    return px_failedWith(px_store_sites::read_failed, "{} | actualLength={} | gcount={} | errno={} ({})",
                         file.string(), length, done, error, errnoText(error));
  }
  return done;
}

}  // namespace work_file
