// Ping round trips per second through the real Quorvex_server against a bare
// CURVE ROUTER -> DEALER -> REP echo built from the same socket wrappers, both
// with the same number of serving threads, with 8 and with 128 client
// threads (one REQ socket each), in one run. Prints the ratio server/echo
// for each at the end, and the lines
//   BENCH ping ops/s <server> <echo> >= 0.9
//   BENCH ping_128_sockets ops/s <server> <echo> >= 0.9
// that scripts/bench collects.
//
//   quorvex_ping_bench [--server=PATH] [--workers=N] [--benchmark_...]
//
// The server runs from a temporary deployment (fresh key pair, no tenants)
// and is stopped with "TERMINATE" on the control endpoint, which must be
// free.
#include <benchmark/benchmark.h>
#include <zmq.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_client.h"
#include "bench/bench_echo.h"
#include "bench/bench_server.h"
#include "bench/bench_support.h"
#include "common/px_zmqCtx.h"

namespace {

constexpr int client_threads = 8;
constexpr int many_client_threads = 128;
// [10000000] and the server's answer [100, 10000000, 1, "The server is running"].
const std::string ping_request("\x91\xce\x00\x98\x96\x80", 6);
const std::string ping_reply =
    std::string("\x94\x64\xce\x00\x98\x96\x80\x01\xb5", 9) + "The server is running";

struct bench_setup {
  bench_server server;
  int workers = 4;
  int echo_port = 0;
};
bench_setup setup;
px_zmqCtx* client_ctx = nullptr;

void roundTrips(benchmark::State& state, int port) {
  bench_client req(client_ctx->get(), port, setup.server.public_key);
  for (auto _ : state) {
    req.sendFrames(ping_request);
    req.receiveFrames();
    if (req.header() != ping_reply) {
      state.SkipWithError("unexpected reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PingServer(benchmark::State& state) { roundTrips(state, setup.server.port); }
void BM_PingEcho(benchmark::State& state) { roundTrips(state, setup.echo_port); }
BENCHMARK(BM_PingServer)->Threads(client_threads)->Threads(many_client_threads)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PingEcho)->Threads(client_threads)->Threads(many_client_threads)->UseRealTime()->MinTime(2.0);

void startServer() {
  setup.server.prepare("quorvex_bench");
  setup.server.writeSettings("{\"work_port\": " + std::to_string(setup.server.port) +
                             ", \"thread_count\": " + std::to_string(setup.workers) + ", \"tenant\": []}");
  setup.server.start(client_ctx->get());
}

// Keeps items per second of every finished benchmark.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
  rate_reporter() : ConsoleReporter(OO_Tabular) {}  // no colour codes before the lines that follow
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end() && !run.error_occurred)
        rates[run.run_name.function_name + "/" + std::to_string(run.threads)] = it->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  bench_args args("quorvex_ping_bench", "ping through the server against a bare CURVE echo");
  args.option("server",
              (std::filesystem::canonical("/proc/self/exe").parent_path() / "Quorvex_server").string(),
              "the server program")
      .option("workers", "4", "serving threads of the server and of the echo")
      .passThrough("--benchmark_");
  args.parse(argc, argv);
  setup.server.server_path = args.text("server");
  setup.workers = static_cast<int>(std::max(1LL, args.integer("workers")));
  int rest_count = static_cast<int>(args.rest().size());
  benchmark::Initialize(&rest_count, args.rest().data());

  px_zmqCtx ctx;
  client_ctx = &ctx;
  int result = 0;
  try {
    startServer();
    bench_echo echo(setup.server.secret_key, setup.workers, bench_echo::constant({ping_reply}));
    setup.echo_port = echo.port();
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    {
      // A ping reaches no database; its session round trips over 200 pings.
      bench_client one(ctx.get(), setup.server.port, setup.server.public_key);
      const auto t0 = setup.server.sessionTrips();
      for (int i = 0; i < 200; ++i) {
        one.sendFrames(ping_request);
        one.receiveFrames();
      }
      printCost("ping", std::nullopt,
                t0 ? std::optional<double>((*setup.server.sessionTrips() - *t0) / 200.0) : std::nullopt);
    }
    const struct {
      int threads;
      const char* bench_name;
    } figures[] = {{client_threads, "ping"}, {many_client_threads, "ping_128_sockets"}};
    for (const auto& figure : figures) {
      const std::string suffix = "/" + std::to_string(figure.threads);
      const double server = reporter.rates["BM_PingServer" + suffix],
                   bare = reporter.rates["BM_PingEcho" + suffix];
      if (server > 0 && bare > 0) {
        std::printf(
            "ping round trips/s with %d client sockets: server %.0f, bare echo %.0f, ratio %.3f "
            "(target >= 0.9)\n",
            figure.threads, server, bare, server / bare);
        // The line scripts/bench collects into its table.
        std::printf("BENCH %s ops/s %.0f %.0f >= 0.9\n", figure.bench_name, server, bare);
      } else {
        std::fprintf(stderr, "quorvex_ping_bench: no rate measured with %d client sockets\n", figure.threads);
        result = 1;
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorvex_ping_bench: %s\n", e.what());
    result = 1;
  }
  setup.server.stop(ctx.get());
  benchmark::Shutdown();
  return result;
}
