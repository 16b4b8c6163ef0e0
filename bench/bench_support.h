// What every benchmark program needs besides the server: its options, a
// database of its own on the PG* server, statements that must succeed, the
// statements a run sends (counted by pg_stat_statements when the cluster
// loads it) and the composition of two measured costs into one baseline.
//
// Not thread-safe unless a function says so; a program's main thread sets up
// and reads the figures.
#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs sql on conn; throws std::runtime_error with the statement and the
// database's message unless it succeeds. Safe on distinct connections.
void must(PGconn* conn, const std::string& sql);

struct pg_closer {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using pg_connection = std::unique_ptr<PGconn, pg_closer>;

// A fresh database on the server of the PG* variables (PGHOST, PGPORT,
// PGUSER, PGPASSWORD), dropped with its connections on destruction.
class bench_database {
 public:
  bench_database();
  ~bench_database();
  bench_database(const bench_database&) = delete;
  bench_database& operator=(const bench_database&) = delete;

  // Creates the Quorvex schema with the seed accounts, whose password is
  // `password`.
  void initialise(const std::string& password) const;
  const std::string& name() const { return name_; }
  std::string conninfo() const;
  // A new connection; throws when it fails. Safe from any thread.
  pg_connection connect() const;

 private:
  std::string name_;
};

// One connection with named prepared statements, run with text parameters
// and binary results, each checked to succeed. Not thread-safe.
class bench_session {
 public:
  explicit bench_session(pg_connection conn) : conn_(std::move(conn)) {}
  void prepare(const std::string& name, const std::string& sql);
  // Runs the prepared statement; the number of rows (0 for a command). When
  // `value` is given, the first row's int4 `column` is stored there.
  int run(const std::string& name, const std::vector<std::string>& values, int column = -1,
          std::int32_t* value = nullptr);
  PGconn* get() const { return conn_.get(); }

 private:
  pg_connection conn_;
};

// Options of the form --name=value, each declared with its default and a
// line of help; --help prints them. Words starting with one of the
// pass-through prefixes (for example "--benchmark_") are kept for the caller.
class bench_args {
 public:
  bench_args(std::string program, std::string purpose);
  bench_args& option(const std::string& name, const std::string& fallback, const std::string& help);
  bench_args& passThrough(const std::string& prefix);
  // Parses argv; exits with 2 and the usage on an unknown or malformed word,
  // with 0 after --help.
  void parse(int argc, char** argv);

  std::string text(const std::string& name) const;
  long long integer(const std::string& name) const;
  double real(const std::string& name) const;
  // argv[0] and the pass-through words, for a library's own parser.
  std::vector<char*>& rest() { return rest_; }

 private:
  struct declared {
    std::string value;
    std::string help;
  };
  [[noreturn]] void usage(int status) const;
  std::string program_, purpose_;
  std::map<std::string, declared> options_;
  std::vector<std::string> order_;
  std::vector<std::string> prefixes_;
  std::vector<char*> rest_;
};

// The statements sent to the database of `conn` by every session, read
// from pg_stat_statements (all calls on that database except these
// readings). Unavailable when the cluster does not preload the module.
class bench_statement_count {
 public:
  explicit bench_statement_count(pg_connection conn);
  bool available() const { return conn_ != nullptr; }
  // Statements sent so far; 0 when unavailable.
  long long now() const;

 private:
  pg_connection conn_;
};

// Serial composition of two steps that each request runs one after the
// other: 1 / (1/a + 1/b) for rates, a + b for times.
double serialRate(double a, double b);

// Prints the cost line scripts/bench collects besides the figures:
//   COST <name> <statements per request|-> <session round trips per request|->
void printCost(const std::string& name, std::optional<double> statements, std::optional<double> trips);

// Calls per second of `threads` threads for `seconds`: each thread makes its
// own step with make(thread index) (connections, sockets) and calls it until
// the time is up. A step that throws ends the run with that exception.
template <typename Make>
double callsPerSecond(int threads, double seconds, Make make) {
  using clock = std::chrono::steady_clock;
  std::atomic<long long> calls{0};
  std::atomic<bool> go{true};
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
  std::vector<std::thread> running;
  const auto started = clock::now();
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      try {
        auto step = make(t);
        long long own = 0;
        while (go.load(std::memory_order_relaxed)) {
          step();
          ++own;
        }
        calls += own;
      } catch (...) {
        if (!failed.exchange(true)) failure = std::current_exception();
        go = false;
      }
    });
  const auto until = started + std::chrono::duration<double>(seconds);
  while (go.load() && clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  go = false;
  for (std::thread& t : running) t.join();
  if (failure) std::rethrow_exception(failure);
  return static_cast<double>(calls) / std::chrono::duration<double>(clock::now() - started).count();
}
