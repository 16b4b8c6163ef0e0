// The timer thread: once a night, in the minute 03:00 local time, it asks the
// session thread for the uploads given up and deletes their temporary files
// (<file_path>/tmp/<64 hex digits>) from the tenants' file stores, then every
// temporary file that no live lease names (left by a failed completion or an
// earlier run) and that has not changed for unleased_min_age, and logs one
// line with the counts.
//
// The thread owns its settings object and a REQ socket towards the session
// thread (2 s receive time-out). A REQ socket cannot ask again after a
// time-out, so a socket whose question went unanswered is replaced; its late
// reply is still collected and freed.
//
// Thread-safety: work_timer_entry runs on its own thread; the other functions
// keep no state and are called by that thread (or by tests).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class px_startup_gate;
class px_tenantConfig;

namespace work_timer {

inline constexpr int timeout_ms = 2000;
inline constexpr int linger_ms = 3000;
inline constexpr std::chrono::seconds wake_interval{30};
// A temporary file younger than this may belong to a lease granted after the
// session thread listed the live ones, and is left for the next night.
inline constexpr std::chrono::seconds unleased_min_age{120};

// True in the minute 03:00 of a day other than the one of the last clean-up.
bool isCleaningTime(const std::tm& local, int last_cleaning_day);

// Remembers the day of the last clean-up (the day of the month, -1 at start).
class px_cleaning_schedule {
 public:
  // True (and the day remembered) when a clean-up is due at `local`.
  bool due(const std::tm& local);
  int lastDay() const { return last_day_; }

 private:
  int last_day_ = -1;
};

// <store_root>/tmp/<hex>.
std::filesystem::path tmpFilePath(std::string_view store_root, std::string_view hex_digest);

// One (tenant id, 64 hex digits) pair per upload given up.
using px_upload_list = std::vector<std::pair<std::uint64_t, std::string>>;
using px_store_lookup = std::function<std::string_view(std::uint64_t tenant_id)>;

// Deletes each upload's temporary file; a missing file is skipped silently,
// an unknown tenant (empty store path) and file-system errors are logged and
// skipped. Returns how many files were deleted.
int removeAbandonedUploads(const px_upload_list& uploads, const px_store_lookup& store_path);

// Deletes the temporary files below <store_root>/tmp named by 64 hex digits
// that are not in `leased` (hex digests of the tenant's live leases) and were
// last written at least `min_age` ago. Returns how many were deleted.
int removeUnleasedTmpFiles(std::string_view store_root, const std::vector<std::string>& leased,
                           std::chrono::seconds min_age = unleased_min_age);

// The timer's REQ socket towards the session thread. replace() swaps in a
// fresh socket after an unanswered question; the old one is kept until its
// late reply arrives, whose record collectStale() then frees.
class px_session_link {
 public:
  explicit px_session_link(void* ctx);
  ~px_session_link();
  px_session_link(const px_session_link&) = delete;
  px_session_link& operator=(const px_session_link&) = delete;

  void* socket() const;
  void replace();
  void collectStale();
  std::size_t staleCount() const;

 private:
  struct sockets;
  void* ctx_;
  std::unique_ptr<sockets> sockets_;
};

// One clean-up pass over the session thread's cleaning list. False when the
// exchange failed (the socket must then be replaced).
bool clean_tmp_files(void* session_socket, const px_tenantConfig& config);

// The thread's body; reports to gate (when given) once its settings and
// socket stand or could not be built.
void work_timer_entry(void* ctx, const std::atomic<bool>& run_flag, px_startup_gate* gate = nullptr);

}  // namespace work_timer
