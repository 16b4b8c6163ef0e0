/*
 * Runs the nightly removal of temporary upload files. The thread wakes every 30 seconds, first
 * collects late replies, then asks the schedule whether a pass is due; a pass fetches one answer
 * from the session thread and deletes from it in two sweeps, first the uploads given up, then old
 * files that no live lease names. A failed exchange makes the loop replace its socket, because the
 * unanswered one cannot ask again. File-system errors are kept to the file or directory concerned,
 * so they do not end the pass.
 */
#include "server/runtime/px_work_timer.h"

#include <spdlog/spdlog.h>
#include <zmq.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <system_error>
#include <thread>

#include "common/px_str.h"
#include "common/px_zmqSocket.h"
#include "server/protocol/px_inproc_records.h"
#include "server/runtime/px_startup_gate.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace work_timer {

bool isCleaningTime(const std::tm& local, int last_cleaning_day) {
  return local.tm_hour == 3 && local.tm_min == 0 && local.tm_mday != last_cleaning_day;
}

bool px_cleaning_schedule::due(const std::tm& local) {
  if (!isCleaningTime(local, last_day_)) return false;
  // Remembered before the pass runs, so a second wake in the same minute does nothing: with wakes
  // at 03:00:10 and 03:00:40, the first returns true and the second false. A pass that fails is
  // likewise not repeated that night.
  last_day_ = local.tm_mday;
  return true;
}

std::filesystem::path tmpFilePath(std::string_view store_root, std::string_view hex_digest) {
  return std::filesystem::path(store_root) / "tmp" / std::filesystem::path(hex_digest);
}

int removeAbandonedUploads(const px_upload_list& uploads, const px_store_lookup& store_path) {
  int removed = 0;
  for (const auto& [tenant_id, hex] : uploads) {
    const std::string_view root = store_path(tenant_id);
    if (root.empty()) {
      SPDLOG_WARN("Timer:Tenant {} store path is empty, skipping.", tenant_id);
      continue;
    }
    const std::filesystem::path file = tmpFilePath(root, hex);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    if (ec) {
      SPDLOG_ERROR("Timer:Failed to check status for file: {}, error: {}", file.string(), ec.message());
      continue;
    }
    if (!exists) continue;
    // If the file vanished after the check above, remove() returns false with ec clear, and the
    // file is neither counted nor logged.
    if (std::filesystem::remove(file, ec))
      ++removed;
    else if (ec)
      SPDLOG_ERROR("Timer:failed to delete tmp file: {}, error: {}", file.string(), ec.message());
  }
  return removed;
}

int removeUnleasedTmpFiles(std::string_view store_root, const std::vector<std::string>& leased,
                           std::chrono::seconds min_age) {
  namespace fs = std::filesystem;
  int removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // A missing tmp directory sets ec, so the loop does not start and the result is 0. Errors on
  // single files go to entry_ec instead, which lets the scan continue past them.
  for (fs::directory_iterator it(fs::path(store_root) / "tmp", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only names shaped like a lower-case hex digest are candidates; anything else in the
    // directory is left alone.
    if (name.size() != 64 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    if (std::find(leased.begin(), leased.end(), name) != leased.end()) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const auto written = fs::last_write_time(it->path(), entry_ec);
    // With the default of 120 seconds, a file written 90 seconds before now is kept and one
    // written exactly 120 seconds before is deleted. A file written after now was taken has a
    // negative age and is kept too.
    if (entry_ec || now - written < min_age) continue;
    if (fs::remove(it->path(), entry_ec))
      ++removed;
    else if (entry_ec)
      SPDLOG_ERROR("Timer:failed to delete tmp file: {}, error: {}", it->path().string(), entry_ec.message());
  }
  return removed;
}

bool clean_tmp_files(void* session_socket, const px_tenantConfig& config) {
  std::unique_ptr<mx_SW_cleaning_list> reply = work_session::get_cleaning_list(session_socket);
  if (!reply) return false;
  px_upload_list uploads;
  uploads.reserve(reply->cleaning_list.size());
  for (const auto& [tenant_id, digest] : reply->cleaning_list)
    uploads.emplace_back(tenant_id, digest.to_string());
  // This sweep has no age limit. A file it could not delete may still go in the second sweep, if
  // it is old enough and no live lease names it.
  const int abandoned =
      removeAbandonedUploads(uploads, [&config](std::uint64_t id) { return config.getFileStorePath(id); });
  int unleased = 0;
  for (const px_tenantInfo& tenant : config.tenants()) {
    if (tenant.filePath().empty()) continue;
    std::vector<std::string> leased;
    // Leases are matched per tenant: the same digest leased by another tenant does not protect
    // this tenant's file.
    for (const auto& [tenant_id, digest] : reply->live_leases)
      if (tenant_id == tenant.tenantId()) leased.push_back(digest.to_string());
    unleased += removeUnleasedTmpFiles(tenant.filePath(), leased);
  }
  SPDLOG_INFO(
      "Timer:nightly clean-up removed {} temporary files of {} uploads given up and {} temporary files no "
      "lease names; {} leases live",
      abandoned, uploads.size(), unleased, reply->live_leases.size());
  return true;
}

namespace {

std::unique_ptr<px_zmqReqSocket> openSessionSocket(void* ctx) {
  auto socket = std::make_unique<px_zmqReqSocket>(ctx, px_str::session_addr, "");
  // The receive time-out is what turns a silent session thread into a null reply after 2000 ms
  // instead of an endless wait.
  zmq_setsockopt(socket->get(), ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  zmq_setsockopt(socket->get(), ZMQ_LINGER, &linger_ms, sizeof linger_ms);
  socket->launch();
  return socket;
}

// Sleeps up to `total`, waking early when the run flag is cleared.
void sleepWhileRunning(const std::atomic<bool>& run_flag, std::chrono::milliseconds total) {
  // Bounds how long a stop request goes unnoticed: about 100 ms, even within a 30-second wait.
  constexpr std::chrono::milliseconds slice{100};
  const auto end = std::chrono::steady_clock::now() + total;
  while (run_flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(slice);
}

}  // namespace

struct px_session_link::sockets {
  std::unique_ptr<px_zmqReqSocket> current;
  std::list<std::unique_ptr<px_zmqReqSocket>> stale;
};

px_session_link::px_session_link(void* ctx) : ctx_(ctx), sockets_(std::make_unique<sockets>()) {
  sockets_->current = openSessionSocket(ctx_);
}

// Defined here, where sockets is a complete type, as its unique_ptr needs for deletion. The last
// sweep frees replies that have already arrived before the sockets close.
px_session_link::~px_session_link() { collectStale(); }

void* px_session_link::socket() const { return sockets_->current->get(); }

void px_session_link::replace() {
  // Opened before anything is moved, so that an exception leaves the current socket and the stale
  // list unchanged.
  auto fresh = openSessionSocket(ctx_);
  sockets_->stale.push_back(std::move(sockets_->current));
  sockets_->current = std::move(fresh);
}

void px_session_link::collectStale() {
  auto& stale = sockets_->stale;
  for (auto it = stale.begin(); it != stale.end();) {
    void* address = nullptr;
    const int n = zmq_recv((*it)->get(), &address, sizeof address, ZMQ_DONTWAIT);
    // EAGAIN means the reply is still outstanding and the socket must stay open to receive it. Any
    // other outcome, a message or an error, ends its use, and the socket is erased below.
    if (n < 0 && zmq_errno() == EAGAIN) {
      ++it;
      continue;
    }
    if (n == static_cast<int>(sizeof address)) delete static_cast<mx_WS_base*>(address);
    it = stale.erase(it);
  }
}

std::size_t px_session_link::staleCount() const { return sockets_->stale.size(); }

void work_timer_entry(void* ctx, const std::atomic<bool>& run_flag, px_startup_gate* gate) {
  SPDLOG_INFO("Timer thread started");
  std::unique_ptr<px_tenantConfig> config;
  std::unique_ptr<px_session_link> session;
  try {
    config = std::make_unique<px_tenantConfig>();
    session = std::make_unique<px_session_link>(ctx);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("Timer:The timer thread cannot start: {}", e.what());
    if (gate != nullptr) gate->failed(e.what());
    return;
  }
  // Reported only once settings and socket both exist; the failure path above reports instead of
  // this, so the gate hears from the thread once.
  if (gate != nullptr) gate->ready();

  px_cleaning_schedule schedule;
  while (run_flag.load()) {
    session->collectStale();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // due() is evaluated first and short-circuits, so the session thread is asked only when a pass
    // is due.
    if (schedule.due(local) && !clean_tmp_files(session->socket(), *config)) {
      try {
        session->replace();
      } catch (const std::exception& e) {
        SPDLOG_CRITICAL("Timer:Failed to reopen the session socket: {}", e.what());
        break;
      }
    }
    sleepWhileRunning(run_flag, wake_interval);
  }
}

}  // namespace work_timer
