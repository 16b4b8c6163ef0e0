#include "server/runtime/px_server.h"

#include <sodium.h>
#include <spdlog/spdlog.h>
#include <zmq.h>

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
#include "server/core/px_curve_keys.h"
#include "server/runtime/px_logging.h"
#include "server/runtime/px_session_worker.h"
#include "server/runtime/px_settings_file.h"
#include "server/runtime/px_startup_gate.h"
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
      workers_running_.fetch_add(1);
      workers_.emplace_back([this] {
        work_entry::work_entry(ctx_, run_flag_, &gate_);
        workers_running_.fetch_sub(1);
      });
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

  // Clears the run flag and joins every thread. While any worker is still
  // running, whileWorkersRun is called over and over (it must return within a
  // short while).
  void stop(const std::function<void()>& whileWorkersRun = {}) {
    run_flag_.store(false);
    if (whileWorkersRun)
      while (workers_running_.load() > 0) whileWorkersRun();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    if (timer_.joinable()) timer_.join();
    session_flag_.store(false);
    if (session_.joinable()) session_.join();
  }

 private:
  void* ctx_;
  int worker_count_;
  std::atomic<bool> run_flag_{false};
  std::atomic<bool> session_flag_{false};
  std::atomic<int> workers_running_{0};
  px_startup_gate gate_;
  std::promise<void> session_ready_;
  std::vector<std::thread> workers_;
  std::thread session_;
  std::thread timer_;
};

// Replies that workers send once the proxy has stopped stay in the back end
// and keep their workers' send buffers, which the workers wait for before they
// end. Reading and dropping them hands the buffers back.
void discardReplies(void* back_end) {
  constexpr long poll_ms = 100;
  zmq_pollitem_t item{back_end, 0, ZMQ_POLLIN, 0};
  if (zmq_poll(&item, 1, poll_ms) <= 0) return;
  zmq_msg_t frame;
  zmq_msg_init(&frame);
  while (zmq_msg_recv(&frame, back_end, ZMQ_DONTWAIT) >= 0) {
  }
  zmq_msg_close(&frame);
}

int serve(const std::string& secret_key, std::int32_t work_port, std::int32_t thread_count) {
  px_zmqCtx ctx;
  SPDLOG_INFO("Succeed to create zeromq contex");
  const std::string client_endpoint = "tcp://*:" + std::to_string(work_port);
  px_zmqRouterSocket client_port(ctx.get(), client_endpoint, secret_key);
  client_port.launch();
  px_zmqDealerSocket back_end(ctx.get(), px_str::dealer_addr);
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
  std::unique_ptr<px_zmqPairSocket> control;
  try {
    control = std::make_unique<px_zmqPairSocket>(ctx.get(), px_str::proxy_ctrl_addr, false);
    control->launch();
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The server cannot start: {}", e.what());
    threads->stop();
    return exit_startup_failed;
  }
  SPDLOG_INFO("Quorvex Server started successfully");

  zmq_proxy_steerable(client_port.get(), back_end.get(), nullptr, control->get());

  // Replies still queued for clients are dropped now: a client that does not
  // read would otherwise hold their zero-copy blocks, and the context, for
  // ever.
  const int no_linger = 0;
  zmq_setsockopt(client_port.get(), ZMQ_LINGER, &no_linger, sizeof no_linger);
  client_port.close();
  threads->stop([&back_end] { discardReplies(back_end.get()); });
  SPDLOG_INFO("Quorvex Server exited");
  control->close();
  threads.reset();
  back_end.close();
  ctx.closeContext();
  return exit_stopped;
}

}  // namespace

int run(std::span<const px_handler_entry> table) {
  initLog();
  work_entry::installOperationTable(table);
  SPDLOG_INFO("Quorvex Server starting,designation:{},revision:{},build date:{}.{}.{},version:{}.{}.{}",
              version::project_designation, version::m_svn_revision, version::m_build_year,
              version::m_build_month, version::m_build_day, version::m_major_version,
              version::m_minor_version, version::m_build_version);
  SPDLOG_INFO("Release mode");
  std::error_code ec;
  if (!std::filesystem::exists(px_tenantConfig::m_settingFileName, ec)) {
    SPDLOG_CRITICAL(
        "The configuration file cannot be found. Please use the configuration tool to make the settings");
    return exit_settings_missing;
  }
  std::int32_t work_port = 0;
  std::int32_t thread_count = 0;
  try {
    px_tenantConfig::getServerConfig(work_port, thread_count);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("Cannot use the settings file {}: {}", px_tenantConfig::m_settingFileName, e.what());
    return exit_settings_invalid;
  }
  SPDLOG_INFO("Server port is {},thread count is {}", work_port, thread_count);
  if (sodium_init() == -1) {
    SPDLOG_ERROR("Failed to init sodium");
    return exit_sodium_failed;
  }
  SPDLOG_INFO("Succeed to initialized libsodium");
  std::string secret_key;
  try {
    secret_key = px_str::serverSecretKey();
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("{}", e.what());
    return exit_key_invalid;
  }
  try {
    return serve(secret_key, work_port, thread_count);
  } catch (const std::exception& e) {
    SPDLOG_CRITICAL("The server cannot start: {}", e.what());
    return exit_startup_failed;
  }
}

}  // namespace px_server
