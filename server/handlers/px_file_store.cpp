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

namespace fs = std::filesystem;

namespace work_file {
namespace {

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

px_unique_fd openRetrying(const fs::path& file, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(file.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return px_unique_fd(fd);
  }
}

// Opens the file or folder with `flags` and forces its data to the disk.
bool syncPath(const fs::path& path, int flags) {
  px_unique_fd fd = openRetrying(path, flags);
  if (!fd) {
    SPDLOG_CRITICAL("c3a7e9d1_5f2b_4e84_b0c6_8d1f4a7e2b59:Failed to open {} for flush: {}", path.string(),
                    errnoText(errno));
    return false;
  }
  if (::fsync(fd.get()) != 0) {
    SPDLOG_CRITICAL("f0b4d8a2_6c1e_4d37_9a5f_3e2c7b1d0a64:Failed to flush {}: {}", path.string(),
                    errnoText(errno));
    return false;
  }
  return true;
}

// Repeats io(bytes done so far) -- a pread or pwrite of the rest -- until
// `length` bytes have moved or io reports the end (0). Returns the bytes
// moved, -1 on an error (errno kept).
template <typename Io>
std::int64_t transferAll(std::int64_t length, Io io) {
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

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool isDigestHex(std::string_view hex) {
  if (hex.size() != 2 * px_BLAKE2bHash::size()) return false;
  for (char c : hex)
    if (!isLowerHexDigit(c)) return false;
  return true;
}

fs::path tmpFolderPath(const fs::path& root) { return root / tmpDir; }

fs::path tmpFilePath(const fs::path& root, const px_BLAKE2bHash& digest) {
  return tmpFolderPath(root) / digest.to_string();
}

fs::path intentMarkerPath(const fs::path& root, const px_BLAKE2bHash& digest) {
  return tmpFolderPath(root) / (digest.to_string() + std::string(intentSuffix));
}

fs::path bucketFolderPath(const fs::path& root, std::string_view hex) {
  return root / hex.substr(0, 2) / hex.substr(2, 2);
}

fs::path storedFilePath(const fs::path& root, const px_BLAKE2bHash& digest) {
  const std::string hex = digest.to_string();
  return bucketFolderPath(root, hex) / hex;
}

bool createEmptyFile(const fs::path& folder, std::string_view name, bool truncate) {
  try {
    if (!isDigestHex(name)) {
      SPDLOG_CRITICAL("5d0e8b71_c2f4_4a93_b7e6_1a9f3c0d4b82:Refused temporary file name: {}", name);
      return false;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
      SPDLOG_CRITICAL("Failed to create dir:{} -> error:{}", folder.string(), ec.message());
      return false;
    }
    const fs::path file = folder / name;
    px_unique_fd fd = openRetrying(file, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd) return true;
    const int error = errno;
    SPDLOG_WARN("Failed to create file or file exists. Path: {}, Error Code: {}", file.string(), error);
    if (error != EEXIST) return false;
    if (!truncate) return true;
    px_unique_fd existing = openRetrying(file, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (!existing) {
      SPDLOG_CRITICAL("8a3f5c1e_9d27_4b60_a4e8_2c7b0f6d9e13:Failed to empty stale file {}: {}", file.string(),
                      errnoText(errno));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SPDLOG_ERROR("Failed to create empty file exception: {}", e.what());
    return false;
  }
}

bool WriteFileChunk(const fs::path& file, std::int64_t offset, const void* data, std::int64_t length) {
  try {
    if (offset < 0 || length < 0 || (length > 0 && data == nullptr)) {
      SPDLOG_CRITICAL("2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:bad range {}+{}", offset,
                      length);
      return false;
    }
    px_unique_fd fd = openRetrying(file, O_WRONLY | O_NOFOLLOW);
    if (!fd) {
      SPDLOG_CRITICAL("2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:open {}: {}",
                      file.string(), errnoText(errno));
      return false;
    }
    const char* bytes = static_cast<const char*>(data);
    const std::int64_t written = transferAll(length, [&](std::int64_t done) {
      return ::pwrite(fd.get(), bytes + done, static_cast<std::size_t>(length - done),
                      static_cast<off_t>(offset + done));
    });
    if (written != length) {
      SPDLOG_CRITICAL("2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:write {}: {}",
                      file.string(), errnoText(errno));
      return false;
    }
    if (!fd.close()) {
      SPDLOG_CRITICAL("2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:close {}: {}",
                      file.string(), errnoText(errno));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("2356198b_1370_45e7_949c_1f281b430df1:WriteFileChunk exception:{}", e.what());
    return false;
  }
}

bool PhysicalFlush(const fs::path& file) { return syncPath(file, O_WRONLY | O_NOFOLLOW); }

bool CreateTargetDirectory(const fs::path& folder) {
  try {
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (fs::exists(status)) return fs::is_directory(status);
    fs::create_directories(folder, ec);
    if (ec) {
      SPDLOG_CRITICAL("3a933b6c_bb17_48f3_89d3_322ec8d47a1f:Create directory exception:{}", ec.message());
      return false;
    }
    return fs::is_directory(folder, ec);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("3a933b6c_bb17_48f3_89d3_322ec8d47a1f:Create directory exception:{}", e.what());
    return false;
  }
}

px_BLAKE2bHash genFileBLAKE2b(const fs::path& file) {
  px_unique_fd fd = openRetrying(file, O_RDONLY);
  if (!fd) {
    SPDLOG_CRITICAL("01f27720_311a_434b_9573_8846a2a13aab:Error: Could not open file '{}'", file.string());
    return {};
  }
  crypto_generichash_state state;
  if (crypto_generichash_init(&state, nullptr, 0, px_BLAKE2bHash::size()) != 0) {
    SPDLOG_CRITICAL("eace8763_346a_4aa1_a033_0bfb7d84e300:Failed to initialize crypto_generichash");
    return {};
  }
  std::vector<unsigned char> block(static_cast<std::size_t>(hashBlockSize));
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      SPDLOG_CRITICAL("a4568dcc_6397_4fab_af8d_2be886ddc531:Failed to read file '{}'", file.string());
      return {};
    }
    crypto_generichash_update(&state, block.data(), static_cast<unsigned long long>(n));
  }
  unsigned char out[px_BLAKE2bHash::size()];
  if (crypto_generichash_final(&state, out, sizeof out) != 0) {
    SPDLOG_CRITICAL("eace8763_346a_4aa1_a033_0bfb7d84e300:Failed to initialize crypto_generichash");
    return {};
  }
  px_BLAKE2bHash digest(out);
  sodium_memzero(out, sizeof out);
  return digest;
}

px_BLAKE2bHash genBLAKE2b(const void* data, std::int64_t length) {
  unsigned char out[px_BLAKE2bHash::size()];
  if (length < 0 || (length > 0 && data == nullptr) ||
      crypto_generichash(out, sizeof out, static_cast<const unsigned char*>(data),
                         static_cast<unsigned long long>(length), nullptr, 0) != 0) {
    SPDLOG_CRITICAL("44c0ca41_74cc_4c03_82bd_2aa95f45612e:Failed to calculate file block hash");
    return {};
  }
  return px_BLAKE2bHash(out);
}

bool AtomicMoveToBucket(const fs::path& tmp_folder, const fs::path& root, std::string_view hex) {
  try {
    if (!isDigestHex(hex)) {
      SPDLOG_CRITICAL("a0436d57_1b06_4d12_840e_bc09c6175112:Invalid hash length for bucket routing");
      return false;
    }
    const fs::path source = tmp_folder / hex;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec))) {
      SPDLOG_CRITICAL("a3fcc643_5991_43e4_8fa6_94c2b7e34d67:Source tmp file does not exist:{}",
                      source.string());
      return false;
    }
    const fs::path bucket = bucketFolderPath(root, hex);
    if (!CreateTargetDirectory(bucket)) {
      SPDLOG_CRITICAL("a51ddccd_f3d4_4183_9a26_94373414a154:Failed to create bucket directory:{}",
                      bucket.string());
      return false;
    }
    const fs::path target = bucket / hex;
    if (::renameat(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str()) != 0) {
      SPDLOG_CRITICAL("75fc49ba_cac6_470c_b2d7_75c6da88b3ec:Atomic rename failed. From:{} to {} Reason：{}",
                      source.string(), target.string(), errnoText(errno));
      return false;
    }
    if (!syncPath(bucket, O_RDONLY | O_DIRECTORY)) {
      removeFile(target);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("0cb861d4_4adc_432f_ab71_632bc753d15a:Exception in AtomicMoveToBucket:{}", e.what());
    return false;
  }
}

bool writeIntentMarker(const fs::path& marker) {
  px_unique_fd fd = openRetrying(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
  if (!fd) {
    SPDLOG_CRITICAL("5b7e2c90_3d4a_4f18_9c61_e0a8b2d7f435:Failed to write the intent marker {}: {}",
                    marker.string(), errnoText(errno));
    return false;
  }
  if (::fsync(fd.get()) != 0 || !fd.close()) {
    SPDLOG_CRITICAL("5b7e2c90_3d4a_4f18_9c61_e0a8b2d7f435:Failed to write the intent marker {}: {}",
                    marker.string(), errnoText(errno));
    return false;
  }
  return syncPath(marker.parent_path(), O_RDONLY | O_DIRECTORY);
}

bool removeFile(const fs::path& file) {
  if (::unlink(file.c_str()) == 0 || errno == ENOENT) return true;
  SPDLOG_ERROR("7c2e9a41_d8b3_4f65_a1e0_6b4d3f9c2a87:Failed to remove file {}: {}", file.string(),
               errnoText(errno));
  return false;
}

std::int64_t regularFileSize(const fs::path& file) {
  struct stat info;
  if (::stat(file.c_str(), &info) != 0) {
    SPDLOG_CRITICAL("a1cd4329_a8cf_4da3_ba9a_d337e736a72e:Failed to get file size: {} , error: {}",
                    file.string(), errnoText(errno));
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    SPDLOG_CRITICAL("5ce3f967_25b1_4981_b9a9_18d47c0479db:Not a regular file: {} , error: {}", file.string(),
                    "not a regular file");
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

std::int64_t readRange(const fs::path& file, std::int64_t offset, void* buffer, std::int64_t length) {
  if (offset < 0 || length < 0 || (length > 0 && buffer == nullptr)) return -1;
  px_unique_fd fd = openRetrying(file, O_RDONLY);
  if (!fd) {
    const int error = errno;
    SPDLOG_ERROR("ea4ab526_19a9_45ec_ac03_ccee0926be5d:Failed to open file: {} , errno={} , reason={}",
                 file.string(), error, errnoText(error));
    return -1;
  }
  char* bytes = static_cast<char*>(buffer);
  const std::int64_t done = transferAll(length, [&](std::int64_t read) {
    return ::pread(fd.get(), bytes + read, static_cast<std::size_t>(length - read),
                   static_cast<off_t>(offset + read));
  });
  if (done < 0) {
    const int error = errno;
    SPDLOG_ERROR(
        "9f26a526_ff08_4197_862e_2ab092edcf8f:File read failed: {} | actualLength={} | gcount={} | "
        "errno={} ({})",
        file.string(), length, done, error, errnoText(error));
    return -1;
  }
  return done;
}

}  // namespace work_file
