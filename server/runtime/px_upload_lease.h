// px_upload_lease: upload leases, one per tenant and file content.
//
// A lease records who uploads which content into which tenant, how the file
// is cut into chunks and which chunks have arrived. Every operation names the
// user: only the user who asked for a lease can resume it, report its chunks,
// look it up or drop it. Uploading leases idle for more than `expiry` are
// given up by clean(). An account holds at most `openLeasesPerAccount`
// uploading leases of a tenant at once; beyond that no new lease is made.
// Each lease carries the assembly through which its chunks are written
// (px_upload_assembly.h); a lease removed by drop_lease or clean retires it.
//
// Thread-safety: none. The manager lives in the session thread and is used by
// that thread alone. Leases are shared so that the thread can copy a lease's
// fields into a reply after an operation returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/core/px_hash.h"
#include "server/protocol/px_lease_results.h"
#include "server/runtime/px_upload_assembly.h"

struct px_uploadSession {
  using clock = std::chrono::steady_clock;

  static constexpr char status_uploading = 'U';
  static constexpr char status_complete = 'C';
  static constexpr char status_given_up = 'F';
  static constexpr std::chrono::seconds expiry{30};

  // Both sizes at least 1; chunkCount covers totalSize, at least 1.
  px_uploadSession(std::uint64_t tenantId, std::string userName, const px_BLAKE2bHash& fileHash,
                   std::int64_t totalSize, std::int64_t chunkSize, clock::time_point now);

  void refresh_activity(clock::time_point now) { lastActivity = now; }
  // Bytes chunk `index` (within the plan) holds: chunkSize, or the rest of
  // the file for the last chunk.
  std::int64_t chunkLength(std::int64_t index) const {
    return index < chunkCount - 1 ? chunkSize : totalSize - (chunkCount - 1) * chunkSize;
  }
  bool is_expired(clock::time_point now) const { return now - lastActivity > expiry; }

  std::uint64_t tenantId;
  std::string userName;
  px_BLAKE2bHash fileHash;
  std::int64_t totalSize;
  std::int64_t chunkSize;
  std::int64_t chunkCount;
  char status = status_uploading;
  px_bitmap received;
  clock::time_point lastActivity;
  std::shared_ptr<px_upload_assembly> assembly = std::make_shared<px_upload_assembly>();
};

struct TenantFileKey {
  std::uint64_t tenantId = 0;
  px_BLAKE2bHash fileHash;
  bool operator==(const TenantFileKey& other) const {
    return tenantId == other.tenantId && fileHash == other.fileHash;
  }
};

struct TenantFileKeyHash {
  std::size_t operator()(const TenantFileKey& key) const noexcept;
};

// Per-tenant sizes in bytes, as (tenant id, bytes) pairs in any order.
struct px_upload_size_tables {
  using table = std::vector<std::pair<std::uint64_t, std::int32_t>>;
  table chunkSize;
  table singleUploadSize;
  table maxUploadFileSize;
  // Uploading leases one account of a tenant may hold at once.
  std::int32_t openLeasesPerAccount = 64;
};

class px_uploadSessionManager {
 public:
  using clock = px_uploadSession::clock;
  using clock_fn = std::function<clock::time_point()>;
  using lease_ptr = std::shared_ptr<px_uploadSession>;
  using cleaning_list = std::vector<std::pair<std::uint64_t, px_BLAKE2bHash>>;

  static constexpr std::int32_t default_chunk_size = 262144;
  static constexpr std::int32_t default_single_upload_size = 2097152;
  static constexpr std::int32_t default_max_upload_size = 20971520;
  // A lease's chunks must fit the received-chunk bitmap.
  static constexpr std::int64_t max_chunk_count = 1024;

  explicit px_uploadSessionManager(px_upload_size_tables sizes, clock_fn clock = &clock::now);

  std::int32_t getChunkSize(std::uint64_t tenantId) const;
  std::int32_t getMaxSingleUploadSize(std::uint64_t tenantId) const;
  std::int32_t getMaxUploadSize(std::uint64_t tenantId) const;

  static TenantFileKey make_key(std::uint64_t tenantId, const px_BLAKE2bHash& fileHash);

  // Makes a new lease (granted), resumes the same user's lease (granted), or
  // returns the lease that blocks the request (not granted). No lease is made
  // for a size outside 1 .. the tenant's maximum upload size or for a plan of
  // more than max_chunk_count chunks: (false, null).
  std::pair<bool, lease_ptr> request_lease(std::uint64_t tenantId, const std::string& userName,
                                           const px_BLAKE2bHash& fileHash, std::int64_t totalSize);

  // The user's own lease for the key, if there is one; changes nothing.
  std::pair<bool, lease_ptr> get_existing_lease(std::uint64_t tenantId, const std::string& userName,
                                                const px_BLAKE2bHash& fileHash) const;

  // Marks a chunk of the user's lease as received. Another user's lease
  // counts as no lease.
  std::pair<px_chunk_result, lease_ptr> chunk_received(std::uint64_t tenantId, const std::string& userName,
                                                       const px_BLAKE2bHash& fileHash,
                                                       std::int32_t chunkIndex);

  // Whether any user holds a lease for the key.
  bool has_lease(std::uint64_t tenantId, const px_BLAKE2bHash& fileHash) const {
    return m_leases.count(make_key(tenantId, fileHash)) != 0;
  }

  // Whether the user already holds as many uploading leases in the tenant as
  // an account may, so that no new lease is made for it.
  bool at_lease_cap(std::uint64_t tenantId, const std::string& userName) const;

  // Gives up the user's uploading leases in the tenant that are idle for
  // more than `expiry` (as clean() does) and lists them, so that an account
  // at its cap is not held up by uploads it abandoned until the night.
  cleaning_list give_up_idle(std::uint64_t tenantId, const std::string& userName);

  // Removes the user's lease for the key; false when the user holds none.
  bool drop_lease(std::uint64_t tenantId, const std::string& userName, const px_BLAKE2bHash& fileHash);

  // Gives up idle uploading leases (listed, so that their temporary files can
  // be removed) and removes complete ones (unlisted).
  cleaning_list clean();

  // (tenant id, digest) of every lease held, in table order.
  cleaning_list live() const;

  std::size_t size() const { return m_leases.size(); }

 private:
  lease_ptr find_owned(std::uint64_t tenantId, const std::string& userName,
                       const px_BLAKE2bHash& fileHash) const;
  // Counts a lease out of its account's open leases once it stops uploading.
  void close_uploading(const px_uploadSession& lease);
  // Erases the table entry and retires the lease's assembly.
  void remove(std::unordered_map<TenantFileKey, lease_ptr, TenantFileKeyHash>::iterator entry);

  px_upload_size_tables m_sizes;
  clock_fn m_clock;
  std::unordered_map<TenantFileKey, lease_ptr, TenantFileKeyHash> m_leases;
  // Uploading leases per (tenant id, user name); absent means none.
  std::map<std::pair<std::uint64_t, std::string>, std::int32_t> m_open;
};
