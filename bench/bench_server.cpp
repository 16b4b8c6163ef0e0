/*
 * Runs the server as a child process in a throwaway folder. The calls go in order: prepare() makes
 * the folder, keys, port and trip counter, writeSettings() stores the configuration, start() forks
 * and pings until an answer comes, and stop() ends the child and deletes the folder. The trip
 * counter is a small file mapped by this process, whose path is handed to the child through its
 * environment. The destructor only unmaps that counter, so a started server must be ended with
 * stop().
 */
#include "bench/bench_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/px_str.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/core/px_curve_keys.h"

namespace {

// [10000000]
const std::string ping_request("\x91\xce\x00\x98\x96\x80", 6);

// Waits (up to a minute) until no other server holds the control endpoint.
void waitForControlPort() {
  // 120 tries with 500 ms between them make up the minute.
  for (int attempt = 0; attempt < 120; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // With SO_REUSEADDR, connections of a finished server still in TIME_WAIT do not count as use,
    // while a live listener still makes bind fail.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(6523);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  throw std::runtime_error("the control endpoint 127.0.0.1:6523 stays in use");
}

}  // namespace

int benchFreePort() {
  // Lets ZeroMQ pick a free port, then releases it.
  px_zmqCtx ctx;
  void* s = zmq_socket(ctx.get(), ZMQ_REP);
  zmq_bind(s, "tcp://127.0.0.1:*");
  char endpoint[256];
  size_t size = sizeof endpoint;
  zmq_getsockopt(s, ZMQ_LAST_ENDPOINT, endpoint, &size);
  zmq_close(s);
  return std::stoi(std::strrchr(endpoint, ':') + 1);
}

std::string benchEnv(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

void bench_server::prepare(const std::string& name) {
  // The process id keeps programs running at once apart; remove_all clears what an earlier process
  // with the same id may have left.
  dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "settings");
  std::filesystem::create_directories(dir / "store");
  px_writeServerKeyPair(dir / "settings");
  secret_key = px_loadServerSecretKey(dir / px_str::serverSecretKeyFile);
  public_key = px_loadServerPublicKey(dir / px_str::serverPubKeyFile);
  port = benchFreePort();
  const std::filesystem::path library =
      std::filesystem::canonical("/proc/self/exe").parent_path() / "libquorvex_session_trips.so";
  if (trips_ != nullptr) ::munmap(trips_, sizeof(long long));  // a counter per deployment
  trips_ = nullptr;
  trip_library_.clear();
  if (std::filesystem::exists(library)) {
    const std::filesystem::path file = dir / "session_trips";
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Truncating to zero and then extending fills the file with zero bytes, so the count starts at
    // 0.
    if (fd >= 0 && ::ftruncate(fd, sizeof(long long)) == 0) {
      // MAP_SHARED makes writes by another process visible here, and the mapping outlives the
      // close of fd. If any step fails, both trip members stay empty, so start() preloads nothing
      // and sessionTrips() returns no value.
      void* at = ::mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (at != MAP_FAILED) {
        trips_ = at;
        trip_library_ = library.string();
      }
    }
    if (fd >= 0) ::close(fd);
  }
}

bench_server::~bench_server() {
  if (trips_ != nullptr) ::munmap(trips_, sizeof(long long));
}

// The mapping is kept until the next prepare() or destruction, so the count can still be read
// after stop() has deleted the file.
std::optional<long long> bench_server::sessionTrips() const {
  if (trips_ == nullptr) return std::nullopt;
  return static_cast<std::atomic<long long>*>(trips_)->load();
}

void bench_server::writeSettings(const std::string& json) const {
  std::ofstream(dir / "settings" / "server_setting.json") << json;
}

std::string bench_server::tenantSettings(const std::string& database, int thread_count,
                                         long long max_upload_file_size, long long max_single_upload_size,
                                         long long chunk_size) const {
  nlohmann::json tenant = {
      {"tenant_name", "bench"},
      {"tenant_id", 1},
      {"file_path", (dir / "store").string()},
      {"max_upload_file_size", max_upload_file_size},
      {"max_single_upload_size", max_single_upload_size},
      {"chunk_size", chunk_size},
      {"database_host", benchEnv("PGHOST", "127.0.0.1")},
      {"database_port", benchEnv("PGPORT", "5432")},
      {"database_name", database},
      {"database_user_name", benchEnv("PGUSER", "postgres")},
      {"database_user_password", benchEnv("PGPASSWORD")},
      {"database_ssl_mode", "disable"},
  };
  // The braces around tenant make it a JSON array with one element.
  return nlohmann::json{{"work_port", port}, {"thread_count", thread_count}, {"tenant", {tenant}}}.dump(4);
}

void bench_server::start(void* ctx) {
  waitForControlPort();
  pid = fork();
  // The child leaves by _exit when something fails, so it neither runs the benchmark's exit
  // handlers nor flushes its copied output buffers.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Set after the fork, these variables reach the server but not the benchmark itself.
    if (!trip_library_.empty()) {
      setenv("LD_PRELOAD", trip_library_.c_str(), 1);
      setenv("QUORVEX_BENCH_TRIP_FILE", (dir / "session_trips").c_str(), 1);
    }
    // This runs after chdir, so a relative server_path is resolved against the deployment folder.
    execl(server_path.c_str(), server_path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Each try uses a new socket, because a REQ socket that has sent a request cannot send another
  // before a reply. 100 tries of 200 ms wait about 20 seconds.
  for (int attempt = 0; attempt < 100; ++attempt) {
    px_zmqReqSocket req(ctx, "tcp://127.0.0.1:" + std::to_string(port), public_key);
    const int timeout = 200, linger = 0;
    zmq_setsockopt(req.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    zmq_setsockopt(req.get(), ZMQ_LINGER, &linger, sizeof linger);
    req.launch();
    char reply[256];
    zmq_send(req.get(), ping_request.data(), ping_request.size(), 0);
    if (zmq_recv(req.get(), reply, sizeof reply, 0) > 0) return;
    // WNOHANG checks for an early exit without blocking and reaps the child; pid then becomes -1
    // so that stop() does not wait for it again.
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error("Quorvex_server exited at start; see " +
                               (dir / "quorvex_server.log").string());
    }
  }
  // pid keeps its value here, so stop() can still end the silent server.
  throw std::runtime_error("Quorvex_server does not answer ping");
}

void bench_server::stop(void* ctx) {
  if (pid > 0) {
    px_zmqPairSocket control(ctx, px_str::proxy_ctrl_addr, true);
    control.launch();
    zmq_send(control.get(), "TERMINATE", 9, 0);
    int status = 0;
    // Waiting for the exit first means the folder is not deleted under a running server.
    waitpid(pid, &status, 0);
    pid = -1;
  }
  // The error_code overload keeps a failed removal from throwing during cleanup.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
