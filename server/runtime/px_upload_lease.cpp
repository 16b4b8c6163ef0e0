/*
 * Keeps the upload leases, one per tenant and file hash, and decides which account may upload.
 * request_lease creates or renews a lease, chunk_received marks chunks and completes it, and
 * drop_lease, clean and give_up_idle take leases out through remove(). m_open counts the uploading
 * leases of each account and has to stay in step with their status, so close_uploading must run
 * before a status leaves uploading. The code takes no lock around these tables, so calls must not
 * overlap.
 */
#include "server/runtime/px_upload_lease.h"

#include <algorithm>
#include <limits>

namespace {

using size_table = px_upload_size_tables::table;

// If a tenant is listed twice, the stable sort keeps the earlier entry in front, and that is the
// one look_up finds.
void sort_by_tenant(size_table& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// The binary search needs a table sorted by tenant id. lower_bound may stop at the next higher id,
// so the id is compared again before its value is used.
std::int32_t look_up(const size_table& table, std::uint64_t tenantId, std::int32_t fallback) {
  auto found = std::lower_bound(table.begin(), table.end(), tenantId,
                                [](const auto& entry, std::uint64_t id) { return entry.first < id; });
  return found != table.end() && found->first == tenantId ? found->second : fallback;
}

// Rounds up: 10 bytes in chunks of 4 give (10 + 3) / 4 = 3, and 8 bytes give 11 / 4 = 2. An empty
// size still counts as one chunk; chunkSize must be at least 1.
std::int64_t chunks_covering(std::int64_t totalSize, std::int64_t chunkSize) {
  return std::max<std::int64_t>(1, (totalSize + chunkSize - 1) / chunkSize);
}

}  // namespace

px_uploadSession::px_uploadSession(std::uint64_t tenantId, std::string userName,
                                   const px_BLAKE2bHash& fileHash, std::int64_t totalSize,
                                   std::int64_t chunkSize, clock::time_point now)
    : tenantId(tenantId),
      userName(std::move(userName)),
      fileHash(fileHash),
      totalSize(totalSize),
      chunkSize(chunkSize),
      chunkCount(chunks_covering(totalSize, chunkSize)),
      lastActivity(now) {}

std::size_t TenantFileKeyHash::operator()(const TenantFileKey& key) const noexcept {
  const unsigned char* bytes = key.fileHash.data();
  std::uint64_t h = key.tenantId;
  for (int i = 0; i < 4; ++i) {
    std::uint64_t word = 0;
    // Assembles eight bytes with the lowest address as the lowest byte, so the word is the same on
    // any machine; i = 1 covers bytes 8 to 15.
    for (int b = 7; b >= 0; --b) word = (word << 8) | bytes[i * 8 + b];
    h ^= (h >> 2) + 0x9e3779b9ULL + (h << 6) + word;
  }
  return static_cast<std::size_t>(h);
}

px_uploadSessionManager::px_uploadSessionManager(px_upload_size_tables sizes, clock_fn clock)
    : m_sizes(std::move(sizes)), m_clock(std::move(clock)) {
  sort_by_tenant(m_sizes.chunkSize);
  sort_by_tenant(m_sizes.singleUploadSize);
  sort_by_tenant(m_sizes.maxUploadFileSize);
}

std::int32_t px_uploadSessionManager::getChunkSize(std::uint64_t tenantId) const {
  return look_up(m_sizes.chunkSize, tenantId, default_chunk_size);
}

std::int32_t px_uploadSessionManager::getMaxSingleUploadSize(std::uint64_t tenantId) const {
  return look_up(m_sizes.singleUploadSize, tenantId, default_single_upload_size);
}

std::int32_t px_uploadSessionManager::getMaxUploadSize(std::uint64_t tenantId) const {
  return look_up(m_sizes.maxUploadFileSize, tenantId, default_max_upload_size);
}

TenantFileKey px_uploadSessionManager::make_key(std::uint64_t tenantId, const px_BLAKE2bHash& fileHash) {
  return TenantFileKey{tenantId, fileHash};
}

std::pair<bool, px_uploadSessionManager::lease_ptr> px_uploadSessionManager::request_lease(
    std::uint64_t tenantId, const std::string& userName, const px_BLAKE2bHash& fileHash,
    std::int64_t totalSize) {
  TenantFileKey key = make_key(tenantId, fileHash);
  auto found = m_leases.find(key);
  if (found == m_leases.end()) {
    // Sizes are checked only for a new lease. For an existing one the totalSize argument is
    // ignored, and the lease keeps the plan it was created with.
    if (totalSize < 1 || totalSize > std::numeric_limits<std::int32_t>::max() ||
        totalSize > getMaxUploadSize(tenantId)) {
      return {false, nullptr};
    }
    const std::int64_t single = getMaxSingleUploadSize(tenantId);
    // At least 1, because chunks_covering divides by it.
    const std::int64_t chunk = std::max<std::int64_t>(1, getChunkSize(tenantId));
    // A file within the single-upload limit is one chunk of its own size. With a limit of 1000 and
    // chunks of 400, 1000 bytes make one chunk and 1001 bytes make three.
    const std::int64_t chunkSize = single < totalSize ? chunk : totalSize;
    if (chunks_covering(totalSize, chunkSize) > max_chunk_count) return {false, nullptr};
    if (at_lease_cap(tenantId, userName)) return {false, nullptr};
    auto lease =
        std::make_shared<px_uploadSession>(tenantId, userName, fileHash, totalSize, chunkSize, m_clock());
    m_leases.emplace(std::move(key), lease);
    // Each new lease is counted here once; close_uploading takes it off again when it completes or
    // is removed.
    ++m_open[{tenantId, userName}];
    return {true, lease};
  }
  const lease_ptr& lease = found->second;
  // False with a lease means the file is already complete or held by another account, while false
  // with null means that no lease was granted. Completion is tested first, so the owner gets the
  // same answer as others.
  if (lease->status == px_uploadSession::status_complete) return {false, lease};
  if (lease->userName != userName) return {false, lease};
  lease->refresh_activity(m_clock());
  return {true, lease};
}

px_uploadSessionManager::lease_ptr px_uploadSessionManager::find_owned(std::uint64_t tenantId,
                                                                       const std::string& userName,
                                                                       const px_BLAKE2bHash& fileHash) const {
  auto found = m_leases.find(make_key(tenantId, fileHash));
  // Another account's lease gives the same answer as no lease at all.
  if (found == m_leases.end() || found->second->userName != userName) return nullptr;
  return found->second;
}

// A plain look-up: unlike request_lease it does not refresh the activity time, so it does not keep
// an idle lease alive.
std::pair<bool, px_uploadSessionManager::lease_ptr> px_uploadSessionManager::get_existing_lease(
    std::uint64_t tenantId, const std::string& userName, const px_BLAKE2bHash& fileHash) const {
  lease_ptr lease = find_owned(tenantId, userName, fileHash);
  return {lease != nullptr, lease};
}

std::pair<px_chunk_result, px_uploadSessionManager::lease_ptr> px_uploadSessionManager::chunk_received(
    std::uint64_t tenantId, const std::string& userName, const px_BLAKE2bHash& fileHash,
    std::int32_t chunkIndex) {
  lease_ptr lease = find_owned(tenantId, userName, fileHash);
  if (!lease) return {px_chunk_result::CHUNK_NO_LEASE, nullptr};
  // Comes before the index check, so a chunk outside the plan is not marked but still counts as
  // activity.
  lease->refresh_activity(m_clock());
  if (chunkIndex >= 0 && chunkIndex < lease->chunkCount) lease->received.setTrue(chunkIndex);
  // Only chunks of the plan are ever marked, so a full count means all arrived.
  if (lease->received.count() < lease->chunkCount) return {px_chunk_result::CHUNK_MORE_NEEDED, lease};
  // Must precede the status change, since it counts down only leases still uploading. A chunk sent
  // again after completion reports all received once more, but lowers the count no further.
  close_uploading(*lease);
  lease->status = px_uploadSession::status_complete;
  return {px_chunk_result::CHUNK_ALL_RECEIVED, lease};
}

bool px_uploadSessionManager::drop_lease(std::uint64_t tenantId, const std::string& userName,
                                         const px_BLAKE2bHash& fileHash) {
  if (!find_owned(tenantId, userName, fileHash)) return false;
  remove(m_leases.find(make_key(tenantId, fileHash)));
  return true;
}

// Uploading leases go once expired and are returned to the caller; complete ones go at once,
// whatever their age, and are not in the list.
px_uploadSessionManager::cleaning_list px_uploadSessionManager::clean() {
  cleaning_list given_up;
  const clock::time_point now = m_clock();
  for (auto it = m_leases.begin(); it != m_leases.end();) {
    const lease_ptr held = it->second;  // outlives its table entry
    px_uploadSession& lease = *held;
    if (lease.status == px_uploadSession::status_uploading && lease.is_expired(now)) {
      given_up.emplace_back(lease.tenantId, lease.fileHash);
      // The iterator steps on before the entry is erased, since erasing invalidates only the
      // iterator to that entry.
      remove(it++);
      // Set after remove(), which would not lower the account's open count if the status had
      // already changed. held keeps the lease alive for this write.
      lease.status = px_uploadSession::status_given_up;
    } else if (lease.status == px_uploadSession::status_complete) {
      remove(it++);
    } else {
      ++it;
    }
  }
  return given_up;
}

px_uploadSessionManager::cleaning_list px_uploadSessionManager::live() const {
  cleaning_list held;
  held.reserve(m_leases.size());
  for (const auto& [key, lease] : m_leases) held.emplace_back(key.tenantId, key.fileHash);
  return held;
}

bool px_uploadSessionManager::at_lease_cap(std::uint64_t tenantId, const std::string& userName) const {
  auto found = m_open.find({tenantId, userName});
  // An account without an entry has nothing open. With a cap of 3, the third lease is granted at
  // count 2 and a fourth is refused at count 3.
  return found != m_open.end() && found->second >= m_sizes.openLeasesPerAccount;
}

void px_uploadSessionManager::close_uploading(const px_uploadSession& lease) {
  if (lease.status != px_uploadSession::status_uploading) return;
  auto found = m_open.find({lease.tenantId, lease.userName});
  if (found == m_open.end()) return;
  // Entries that reach zero are erased, so the table does not grow with accounts that have nothing
  // open.
  if (--found->second <= 0) m_open.erase(found);
}

void px_uploadSessionManager::remove(
    std::unordered_map<TenantFileKey, lease_ptr, TenantFileKeyHash>::iterator entry) {
  // Holds the lease until the function ends, so erasing the entry cannot destroy it earlier. Chunk
  // handlers with their own pointer still reach the assembly afterwards, which is why it is
  // retired and not just released.
  const lease_ptr lease = entry->second;
  close_uploading(*lease);
  lease->assembly->retire();
  m_leases.erase(entry);
}

// Does for one account what clean() does for expired uploads, but leaves complete leases in place.
// Each removal lowers the account's count in m_open, so a request_lease refused at the cap can
// succeed afterwards.
px_uploadSessionManager::cleaning_list px_uploadSessionManager::give_up_idle(std::uint64_t tenantId,
                                                                             const std::string& userName) {
  cleaning_list given_up;
  const clock::time_point now = m_clock();
  for (auto it = m_leases.begin(); it != m_leases.end();) {
    const lease_ptr held = it->second;  // outlives its table entry
    if (held->tenantId == tenantId && held->userName == userName &&
        held->status == px_uploadSession::status_uploading && held->is_expired(now)) {
      given_up.emplace_back(held->tenantId, held->fileHash);
      remove(it++);
      held->status = px_uploadSession::status_given_up;
    } else {
      ++it;
    }
  }
  return given_up;
}
