#include "server/runtime/px_server.h"

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/px_str.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/core/pgDeadline.h"
#include "server/core/px_curve_keys.h"
#include "server/runtime/px_broker.h"
#include "server/runtime/px_control_port.h"
#include "server/runtime/px_logging.h"
#include "server/runtime/px_process_limits.h"
#include "server/runtime/px_session_worker.h"
#include "server/runtime/px_settings_file.h"
#include "server/runtime/px_startup_gate.h"
#include "server/runtime/px_stop_signals.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_version.h"
#include "server/runtime/px_work_entry.h"
#include "server/runtime/px_work_timer.h"

namespace px_server {
namespace {

// The threads main starts, stopped in the order that keeps every question to
// the session thread answerable: workers and timer first, the session thread
// last, with its own flag.
class px_server_threads {
 public:
  px_server_threads(void* ctx, int worker_count)
      : ctx_(ctx), worker_count_(worker_count), gate_(worker_count + 1) {}
  ~px_server_threads() { stop(); }

  void start() {
    run_flag_.store(true);
    session_flag_.store(true);
    for (int i = 0; i < worker_count_; ++i) {
      workers_.emplace_back([this, i] { work_entry::work_entry(ctx_, run_flag_, &gate_, i); });
    }
    session_ =
        std::thread(&session_holder::px_session_work_entry, ctx_, std::cref(session_flag_), &session_ready_);
    timer_ = std::thread(&work_timer::work_timer_entry, ctx_, std::cref(run_flag_), &gate_);
  }

  // Waits until every thread has reported; the first failure's text, or empty.
  std::string waitStarted() {
    std::string failure;
    if (!gate_.wait()) failure = gate_.failure();
    try {
      session_ready_.get_future().get();
    } catch (const std::exception& e) {
      if (failure.empty()) failure = e.what();
    }
    return failure;
  }

  // Workers and the timer leave their loops once they see this.
  void clearRunFlag() { run_flag_.store(false); }

  // Clears the run flag and joins every thread: workers and timer first,
  // then the session thread, which is woken so that it need not wait for its
  // receive time-out.
  void stop() {
    clearRunFlag();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    if (timer_.joinable()) timer_.join();
    session_flag_.store(false);
    if (session_.joinable()) {
      wakeSessionThread();
      session_.join();
    }
  }

 private:
  void* ctx_;
  int worker_count_;
  std::atomic<bool> run_flag_{false};
  std::atomic<bool> session_flag_{false};
  px_startup_gate gate_;
  std::promise<void> session_ready_;
  std::vector<std::thread> workers_;
  std::thread session_;
  std::thread timer_;

  // One null question; the session thread answers it and then sees its flag.
  void wakeSessionThread() {
    try {
      px_zmqReqSocket asker(ctx_, px_str::session_addr, "");
      const int no_linger = 0, wait_ms = 500;
      zmq_setsockopt(asker.get(), ZMQ_LINGER, &no_linger, sizeof no_linger);
      zmq_setsockopt(asker.get(), ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
      asker.launch();
      const void* none = nullptr;
      if (zmq_send(asker.get(), &none, sizeof none, 0) == static_cast<int>(sizeof none)) {
        void* answer = nullptr;
        zmq_recv(asker.get(), &answer, sizeof answer, 0);
      }
    } catch (const std::exception&) {
      // The thread then ends at its receive time-out.
    }
  }
};

// One I/O thread per io_threads_per_workers workers, at least one.
constexpr int io_threads_per_workers = 4;
// Frames above this are refused by ZeroMQ before they are read into memory:
// twice the largest frame a worker accepts, so an oversized frame still gets
// its answer while a huge one cannot swell the process.
constexpr std::int64_t max_client_frame_bytes = 2 * 2097152;
// Requests one client connection may have queued in the server.
constexpr int client_receive_hwm = 16;
// How long replies still queued for clients may take to leave at shutdown.
constexpr int client_port_linger_ms = 200;

int serve(const std::string& secret_key, std::int32_t work_port, std::int32_t thread_count,
          px_stop_signals& signals, void (*before_serving)()) {
  px_zmqCtx ctx;
  const int io_threads = std::max(1, thread_count / io_threads_per_workers);
  zmq_ctx_set(ctx.get(), ZMQ_IO_THREADS, io_threads);
  SPDLOG_INFO("Succeed to create zeromq contex");
  const std::string client_endpoint = "tcp://*:" + std::to_string(work_port);
  px_zmqRouterSocket client_port(ctx.get(), client_endpoint, secret_key);
  zmq_setsockopt(client_port.get(), ZMQ_MAXMSGSIZE, &max_client_frame_bytes, sizeof max_client_frame_bytes);
  zmq_setsockopt(client_port.get(), ZMQ_RCVHWM, &client_receive_hwm, sizeof client_receive_hwm);
  client_port.launch();
  px_zmqRouterSocket back_end(ctx.get(), px_str::dealer_addr, "");
  const int mandatory = 1;
  zmq_setsockopt(back_end.get(), ZMQ_ROUTER_MANDATORY, &mandatory, sizeof mandatory);
  back_end.launch();
  SPDLOG_INFO("Succeed to create router socket:{}", client_endpoint);

  auto threads = std::make_unique<px_server_threads>(ctx.get(), thread_count);
  threads->start();
  const std::string failure = threads->waitStarted();
  if (!failure.empty()) {
    SPDLOG_CRITICAL("The server cannot start: {}", failure);
    threads->stop();
    return exit_startup_failed;
  }
  std::unique_ptr<px_control_port> control;
  try {
    control = std::make_unique<px_control_port>(ctx.get(), px_str::proxy_ctrl_addr);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The server cannot start: {}", e.what());
    threads->stop();
    return exit_startup_failed;
  }
  // The control endpoint is bound, so no other server works in this
  // directory; the broker has not taken a request yet.
  if (before_serving != nullptr) before_serving();
  SPDLOG_INFO("Quorvex Server started successfully");

  px_broker broker(client_port.get(), back_end.get(), thread_count);
  broker.serve(*control, signals);

  // Requests in progress are still answered; nothing new is taken.
  threads->clearRunFlag();
  broker.finish([] { return work_entry::census().serving() > 0; });
  // Replies a client does not read are dropped after a short while: they hold
  // the workers' zero-copy blocks, which the workers wait for before they end.
  zmq_setsockopt(client_port.get(), ZMQ_LINGER, &client_port_linger_ms, sizeof client_port_linger_ms);
  client_port.close();
  threads->stop();
  SPDLOG_INFO("Quorvex Server exited");
  control.reset();
  threads.reset();
  back_end.close();
  ctx.closeContext();
  return exit_stopped;
}

}  // namespace

int run(std::span<const px_handler_entry> table, void (*before_serving)()) {
  // Before any thread exists, so that every thread inherits the mask.
  px_stop_signals signals;
  initLog();
  work_entry::installOperationTable(table);
  SPDLOG_INFO("Quorvex Server starting,designation:{},revision:{},build date:{}.{}.{},version:{}.{}.{}",
              version::project_designation, version::m_svn_revision, version::m_build_year,
              version::m_build_month, version::m_build_day, version::m_major_version,
              version::m_minor_version, version::m_build_version);
  SPDLOG_INFO("Release mode");
  if (!px_forbid_core_dumps()) SPDLOG_WARN("Cannot make the process non-dumpable");
  std::error_code ec;
  if (!std::filesystem::exists(px_tenantConfig::m_settingFileName, ec)) {
    SPDLOG_CRITICAL(
        "The configuration file cannot be found. Please use the configuration tool to make the settings");
    return exit_settings_missing;
  }
  std::int32_t work_port = 0;
  std::int32_t thread_count = 0;
  try {
    // Read once here; every thread builds its settings object from this.
    unsigned mode = 0;
    const px_serverSettings settings = readSettingsFile(px_tenantConfig::m_settingFileName, &mode);
    if ((mode & 044) != 0)
      SPDLOG_WARN(
          "The settings file {} is readable by other users; it holds the database credentials (use mode "
          "0600)",
          px_tenantConfig::m_settingFileName);
    work_port = settings.work_port;
    thread_count = settings.thread_count;
    px_tenantConfig::shareSettings(settings);
    pg_deadline::setTimeout(std::chrono::seconds(settings.database_timeout_s));
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("Cannot use the settings file {}: {}", px_tenantConfig::m_settingFileName, e.what());
    return exit_settings_invalid;
  }
  SPDLOG_INFO("Server port is {},thread count is {}", work_port, thread_count);
  SPDLOG_INFO("A database round trip waits at most {} s for its answer",
              std::chrono::duration_cast<std::chrono::seconds>(pg_deadline::timeout()).count());
  if (sodium_init() == -1) {
    SPDLOG_ERROR("Failed to init sodium");
    return exit_sodium_failed;
  }
  SPDLOG_INFO("Succeed to initialized libsodium");
  SPDLOG_INFO("Descriptor limit is {}", px_raise_descriptor_limit());
  std::string secret_key;
  try {
    secret_key = px_str::serverSecretKey();
    if (!px_keysBelongTogether(secret_key, px_str::serverPubKey())) {
      SPDLOG_CRITICAL("The server public key in {} does not belong to the secret key in {}",
                      px_str::serverPubKeyFile, px_str::serverSecretKeyFile);
      return exit_key_invalid;
    }
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("{}", e.what());
    return exit_key_invalid;
  }
  try {
    return serve(secret_key, work_port, thread_count, signals, before_serving);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The server cannot start: {}", e.what());
    return exit_startup_failed;
  }
}

}  // namespace px_server
