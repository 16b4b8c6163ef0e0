#include "server/handlers/px_store_recovery.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "server/core/pgBind.h"
#include "server/core/px_transaction.h"
#include "server/handlers/px_file_store.h"
#include "server/handlers/px_work_file_common.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_tenantConfig.h"

namespace fs = std::filesystem;

namespace work_file {
namespace {

// Whether the row of a marked digest committed; a failure leaves the
// marker unsettled.
enum class px_row_state { committed, absent };

struct px_recovery_texts {
  // How long the probe waits for a commit of the killed process to finish.
  static constexpr std::string_view wait_sql = "SET LOCAL lock_timeout = '60s'";
  // Inserting the digest waits for any transaction that inserted it and has
  // not ended; afterwards a conflict means the row committed. The probe is
  // Always rolled back.
  static constexpr std::string_view probe_sql =
      "insert into tbl_file(BLAKE2b,file_size,extend_name,mount_location)values($1,0,NULL,'') "
      "on conflict do nothing returning 1";
  // The tenant's database is not connected
  static constexpr px_site no_database{{}, {}};
  // BEGIN or the lock time-out was refused
  static constexpr px_site probe_refused{{}, {}};
  // {} = the digest, then ": " and the database's message
  static constexpr px_site probe_failed{
      "Start-up: cannot settle the row of {}", {}, px_result_code::DATABASE_FAILED, spdlog::level::err};
  // {} = the folder, then ": " and the system's message
  static constexpr px_site unreadable{
      "Start-up: cannot read {}", {}, px_result_code::DATABASE_FAILED, spdlog::level::err};
  // {} = why the settings' databases cannot be reached
  static constexpr px_site unreconciled{
      "Start-up: the file stores are not reconciled, the databases cannot be reached: {}",
      {},
      px_result_code::DATABASE_FAILED,
      spdlog::level::err};
};

px_result<px_row_state> settledRow(PGconn* conn, const px_BLAKE2bHash& digest) {
  if (conn == nullptr) return px_failed(px_recovery_texts::no_database);
  try {
    px_transaction transaction(conn);
    if (!transaction.begin()) return px_failed(px_recovery_texts::probe_refused);
    pgBind wait(conn);
    if (wait.execute(px_recovery_texts::wait_sql) != PQErrorCode::OK)
      return px_failed(px_recovery_texts::probe_refused);
    pgBind probe(conn);
    if (executeByDigest(probe, px_recovery_texts::probe_sql, digest) != PQErrorCode::OK)
      return px_failedWith(px_recovery_texts::probe_failed, "{}: {}", digest.to_string(), probe.getErrMsg());
    const px_row_state state = probe.getResNrow() == 1 ? px_row_state::absent : px_row_state::committed;
    transaction.rollback();
    return state;
  } catch (const std::exception& e) {
    return px_failedWith(px_recovery_texts::probe_failed, "{}: {}", digest.to_string(), e.what());
  }
}

// Removes a file of the start-up's clean-up; true when it is gone (a failure
// is logged: nothing answers it).
bool removed(const fs::path& file) {
  const px_done done = removeFile(file);
  px_logIfFailed(done);
  return done.ok();
}

// The digest a marker's name announces; empty when the name is not
// <64 hex digits>.moving.
std::string markedHex(const std::string& name) {
  if (name.size() != 64 + intentSuffix.size() || !name.ends_with(intentSuffix)) return {};
  std::string hex = name.substr(0, 64);
  return isDigestHex(hex) ? hex : std::string{};
}

}  // namespace

px_recovery_counts recoverStore(PGconn* conn, const fs::path& root) {
  px_recovery_counts counts;
  const fs::path tmp = tmpFolderPath(root);
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec && ec != std::errc::no_such_file_or_directory)
    px_logFailure(px_failedWith(px_recovery_texts::unreadable, "{}: {}", tmp.string(), ec.message()));

  std::vector<fs::path> kept;  // temporary files of unsettled markers
  for (const fs::path& entry : entries) {
    const std::string hex = markedHex(entry.filename().string());
    if (hex.empty()) continue;
    const px_BLAKE2bHash digest{std::string_view(hex)};
    const px_result<px_row_state> row = settledRow(conn, digest);
    if (!row) {
      px_logFailure(row.failure());
      ++counts.unsettled;
      kept.push_back(entry);
      kept.push_back(tmpFilePath(root, digest));
      continue;
    }
    if (*row == px_row_state::committed) ++counts.committed_kept;
    if (*row == px_row_state::absent) {
      // The marker goes only with the file it covers: a bucket file that
      // could not be removed is settled at the next start.
      if (!removed(storedFilePath(root, digest))) {
        ++counts.unsettled;
        kept.push_back(entry);
        kept.push_back(tmpFilePath(root, digest));
        continue;
      }
      ++counts.uncommitted_removed;
    }
    removed(entry);
  }
  for (const fs::path& entry : entries) {
    if (std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    if (!fs::is_regular_file(fs::symlink_status(entry, ec))) continue;
    if (removed(entry)) ++counts.leftovers_removed;
  }
  return counts;
}

void recoverStores() {
  std::unique_ptr<px_tenantConfig> config;
  try {
    config = std::make_unique<px_tenantConfig>();
  } catch (const std::exception& e) {
    px_logFailure(px_failed(px_recovery_texts::unreconciled, e.what()));
    return;
  }
  for (const px_tenantInfo& tenant : config->tenants()) {
    if (tenant.filePath().empty()) continue;
    const px_recovery_counts counts = recoverStore(tenant.connection(), fs::path(tenant.filePath()));
    SPDLOG_INFO(
        "Start-up: store {} removed {} temporary files of interrupted uploads and {} bucket files without a "
        "committed row, kept {} committed, left {} unsettled",
        tenant.filePath(), counts.leftovers_removed, counts.uncommitted_removed, counts.committed_kept,
        counts.unsettled);
  }
}

}  // namespace work_file
