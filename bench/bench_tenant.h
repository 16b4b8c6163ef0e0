// A benchmark's set-up against the real server: a database of its own with
// the Quorvex schema and the seed accounts (password k_bench_password), the
// rows the benchmark seeds, the server started on it with one tenant, the
// administrator's token, and what a stretch of requests cost (statements and
// session round trips). benchMain() turns a benchmark's body into main's
// exit status.
//
// Not thread-safe: built and read on the main thread; clients made from
// ctx() may run on other threads while the tenant lives.
#pragma once

#include <libpq-fe.h>

#include <functional>
#include <optional>
#include <string>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/px_zmqCtx.h"
#include "server/core/px_token.h"

inline constexpr const char* k_bench_password = "bench Pass-7";

// Declares --server (Quorvex_server beside the benchmark by default).
bench_args& benchServerOption(bench_args& args);

// Runs body; 2 when no PG* server is named, 1 with the message on stderr
// when body throws, else 0.
int benchMain(const char* program, const std::function<void()>& body);

// The statements and session round trips so far.
struct bench_cost {
  long long statements = 0;
  std::optional<long long> trips;

  bench_cost& operator+=(const bench_cost& more);
  friend bench_cost operator-(const bench_cost& end, const bench_cost& start);
};

class bench_tenant {
 public:
  struct sizes {
    long long max_upload_kib = 1024, single_upload_kib = 256, chunk_kib = 256;
  };
  // Seeds with seed(connection) and starts the server with `workers` threads.
  bench_tenant(const std::string& name, const std::string& server_path, int workers,
               const std::function<void(PGconn*)>& seed, sizes limits);
  bench_tenant(const std::string& name, const std::string& server_path, int workers,
               const std::function<void(PGconn*)>& seed)
      : bench_tenant(name, server_path, workers, seed, sizes{}) {}
  // Stops the server, then drops the database.
  ~bench_tenant();
  bench_tenant(const bench_tenant&) = delete;
  bench_tenant& operator=(const bench_tenant&) = delete;

  void* ctx() { return ctx_.get(); }
  const bench_server& server() const { return server_; }
  const bench_database& database() const { return db_; }
  // A token of the administrator's session.
  px_token logIn();

  bench_cost cost() const;
  // Prints the COST line of `spent` per request, or of what was spent
  // since `start`.
  void printSpent(const std::string& name, const bench_cost& spent, double requests) const;
  void printCostSince(const std::string& name, const bench_cost& start, double requests) const {
    printSpent(name, cost() - start, requests);
  }

 private:
  px_zmqCtx ctx_;
  bench_database db_;
  std::optional<bench_statement_count> statements_;
  bench_server server_;
};
