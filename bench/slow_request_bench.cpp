// Ping latency of one client while another client's request takes 3 seconds.
//
// The real Quorvex_server runs with two workers on a scratch database of the
// PG* server that holds only an accounts table. A second database session
// locks that table for 3 s; a login sent meanwhile waits for the lock in its
// worker, and a second client pings the server over and over until the login
// has been answered. Prints the ping p99 and the line
//   BENCH slow_request_ping_p99 ms <p99> - <= 5
// that scripts/bench collects.
//
//   quorvex_slow_request_bench [--server=PATH] [--seconds=N]
#include <sodium.h>
#include <zmq.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"

namespace {

using clock_type = std::chrono::steady_clock;

// [10000000] and [400, 1, "slow", "pw"].
const std::string ping_request("\x91\xce\x00\x98\x96\x80", 6);
// The explicit 13 is the frame's byte count and has to follow any edit of the text. Each hex
// escape ends only at a character that is not a hex digit, as 's' and 'p' are here; a name
// starting with a digit or with a to f would be swallowed into the escape before it.
const std::string login_request("\x94\xcd\x01\x90\x01\xa4slow\xa2pw", 13);

// Sends and receives have to alternate on a request socket: the pinger does one round trip at a
// time, and the slow client sends once and reads its answer after the ping loop.
class req_client {
 public:
  req_client(void* ctx, const bench_server& server)
      : socket_(ctx, "tcp://127.0.0.1:" + std::to_string(server.port), server.public_key) {
    // Zero linger drops unsent messages at close, so they cannot hold up the end of the context.
    // The 30,000 ms limit bounds each receive(); the login is awaited by polling, so a longer
    // --seconds does not run into it.
    const int linger = 0, timeout = 30000;
    zmq_setsockopt(socket_.get(), ZMQ_LINGER, &linger, sizeof linger);
    zmq_setsockopt(socket_.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    socket_.launch();
  }
  void send(const std::string& frame) { zmq_send(socket_.get(), frame.data(), frame.size(), 0); }
  // Returns the reply's size, or -1 on a timeout or error. The bytes are discarded, so callers
  // test only the sign.
  int receive() {
    char reply[512];
    return zmq_recv(socket_.get(), reply, sizeof reply, 0);
  }
  void* get() const { return socket_.get(); }

 private:
  px_zmqReqSocket socket_;
};

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_slow_request_bench", "ping latency while another request waits for a lock");
  args.option("server",
              (std::filesystem::canonical("/proc/self/exe").parent_path() / "Quorvex_server").string(),
              "the server program")
      .option("seconds", "3", "how long the slow request waits");
  args.parse(argc, argv);
  // Values below 1 are raised to 1, so --seconds=0 still holds the lock for one second.
  const int seconds = static_cast<int>(std::max(1LL, args.integer("seconds")));
  if (benchEnv("PGHOST").empty()) {
    std::fprintf(stderr, "quorvex_slow_request_bench: no PostgreSQL server (PGHOST/PGPORT)\n");
    return 1;
  }
  // A repeated sodium_init() returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return 1;
  px_zmqCtx ctx;
  // Declared outside the try block so that the catch branch can stop it too.
  bench_server server;
  server.server_path = args.text("server");
  int result = 0;
  try {
    bench_database database;
    {
      char hash[crypto_pwhash_STRBYTES];
      // Hashes the two-byte password that login_request carries; both must change together.
      if (crypto_pwhash_str(hash, "pw", 2, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("crypto_pwhash_str failed");
      const pg_connection setup = database.connect();
      must(setup.get(),
           "CREATE TABLE tbl_employee (user_id text PRIMARY KEY, password_hash text, account_status boolean, "
           "role bigint)");
      must(setup.get(), std::string("INSERT INTO tbl_employee VALUES ('slow', '") + hash + "', true, 8)");
    }
    server.prepare("slow_request");
    server.writeSettings(server.tenantSettings(database.name(), 2, 1024, 256, 256));
    server.start(ctx.get());

    const pg_connection locker = database.connect();
    // LOCK TABLE needs an open transaction and holds until its COMMIT. ACCESS EXCLUSIVE conflicts
    // even with a plain SELECT, so reading the account has to wait.
    must(locker.get(), "BEGIN");
    must(locker.get(), "LOCK TABLE tbl_employee IN ACCESS EXCLUSIVE MODE");
    req_client slow(ctx.get(), server);
    req_client pinger(ctx.get(), server);
    const auto started = clock_type::now();
    slow.send(login_request);
    std::atomic<bool> unlocked{false};
    // Once this thread runs, it alone uses the locker connection, since libpq does not allow two
    // threads on one connection at once.
    std::thread unlock([&] {
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
      must(locker.get(), "COMMIT");
      unlocked = true;
    });
    std::vector<double> latencies_ms;
    zmq_pollitem_t login_done{slow.get(), 0, ZMQ_POLLIN, 0};
    // A zero timeout makes the poll return at once: 0 means no login reply yet, so another ping
    // goes out. The check falls between whole round trips, so a ping under way when the login is
    // answered still counts.
    while (zmq_poll(&login_done, 1, 0) == 0) {
      const auto sent = clock_type::now();
      pinger.send(ping_request);
      if (pinger.receive() < 0) throw std::runtime_error("a ping went unanswered");
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
    }
    const double slow_s = std::chrono::duration<double>(clock_type::now() - started).count();
    unlock.join();
    if (slow.receive() < 0) throw std::runtime_error("the login went unanswered");
    std::sort(latencies_ms.begin(), latencies_ms.end());
    // The index is rounded down into the sorted samples: 200 pings give 200 * 99 / 100 = 198, the
    // second largest. Without samples the result is 0.
    const double p99 = latencies_ms.empty()
                           ? 0.0
                           : latencies_ms[std::min(latencies_ms.size() - 1, latencies_ms.size() * 99 / 100)];
    std::printf(
        "ping p99 %.3f ms (median %.3f ms) over %zu pings while another client's request took %.1f s\n", p99,
        latencies_ms.empty() ? 0.0 : latencies_ms[latencies_ms.size() / 2], latencies_ms.size(), slow_s);
    std::printf("BENCH slow_request_ping_p99 ms %.6g - <= 5\n", p99);
    server.stop(ctx.get());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex_slow_request_bench: %s\n", e.what());
    server.stop(ctx.get());
    result = 1;
  }
  return result;
}
