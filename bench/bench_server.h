// Running the real Quorvex_server for a benchmark: a temporary deployment
// folder with a fresh CURVE key pair, a free work port, start with a wait for
// the first ping answer, and stop with "TERMINATE" on the control endpoint
// (which must be free; the start waits up to a minute for it). When the
// session-trip counter (libquorvex_session_trips.so beside the benchmark) is
// there, the server runs with it preloaded and sessionTrips() reads how many
// requests its threads have sent to its session thread.
//
// Not thread-safe; used by a benchmark's main thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

struct bench_server {
  std::string server_path;
  std::filesystem::path dir;  // the deployment folder, removed by stop()
  std::string public_key;
  std::string secret_key;
  int port = 0;
  pid_t pid = -1;

  // Makes the deployment folder (named after `name` and the process id) with
  // settings/ and a fresh key pair, and picks the work port.
  void prepare(const std::string& name);
  // Writes settings/server_setting.json.
  void writeSettings(const std::string& json) const;
  // Settings with one tenant ("bench", id 1) whose files go to dir/store and
  // whose database is `database` on the PG* server (PGHOST, PGPORT, PGUSER,
  // PGPASSWORD; by default 127.0.0.1, 5432, postgres and none).
  std::string tenantSettings(const std::string& database, int thread_count, long long max_upload_file_size,
                             long long max_single_upload_size, long long chunk_size) const;
  // Starts the server in the folder and waits for its first ping answer.
  void start(void* ctx);
  // Stops a started server and removes the folder.
  void stop(void* ctx);
  // Requests to the session thread so far; empty without the counter.
  std::optional<long long> sessionTrips() const;

  bench_server() = default;
  ~bench_server();
  bench_server(const bench_server&) = delete;
  bench_server& operator=(const bench_server&) = delete;

 private:
  std::string trip_library_;
  void* trips_ = nullptr;  // the counter file, mapped shared
};

// A TCP port on 127.0.0.1 that is free right now.
int benchFreePort();

// The environment variable `name`, or `fallback` when it is not set.
std::string benchEnv(const char* name, const char* fallback = "");
