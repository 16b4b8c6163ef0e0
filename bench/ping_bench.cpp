// Ping round trips per second through the real Quorvex_server against a bare
// CURVE ROUTER -> DEALER -> REP echo built from the same socket wrappers, both
// with the same number of serving threads, with 8 and with 128 client
// threads (one REQ socket each), in one run. Prints the ratio server/echo
// for each at the end, and the lines
//   BENCH ping ops/s <server> <echo> >= 0.9
//   BENCH ping_128_sockets ops/s <server> <echo> >= 0.9
// that scripts/bench collects.
//
//   quorvex_ping_bench [--server=PATH] [--workers=N] [benchmark options]
//
// The server runs from a temporary deployment (fresh key pair, no tenants)
// and is stopped with "TERMINATE" on the control endpoint, which must be
// free.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_server.h"
#include "common/px_str.h"
#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"
#include "server/core/px_curve_keys.h"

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
  px_zmqReqSocket req(client_ctx->get(), "tcp://127.0.0.1:" + std::to_string(port), setup.server.public_key);
  const int linger = 0;
  zmq_setsockopt(req.get(), ZMQ_LINGER, &linger, sizeof linger);
  req.launch();
  char reply[256];
  for (auto _ : state) {
    zmq_send(req.get(), ping_request.data(), ping_request.size(), 0);
    const int n = zmq_recv(req.get(), reply, sizeof reply, 0);
    if (n != static_cast<int>(ping_reply.size())) {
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

// The bare echo: ROUTER (CURVE server) -> proxy -> DEALER -> REP threads.
class echo_service {
 public:
  echo_service() {
    router_ = std::make_unique<px_zmqRouterSocket>(
        ctx_.get(), "tcp://127.0.0.1:" + std::to_string(setup.echo_port), setup.server.secret_key);
    router_->launch();
    dealer_ = std::make_unique<px_zmqDealerSocket>(ctx_.get(), "inproc://bench_echo");
    dealer_->launch();
    control_ = std::make_unique<px_zmqPairSocket>(ctx_.get(), "inproc://bench_echo_control", false);
    control_->launch();
    for (int i = 0; i < setup.workers; ++i) reps_.emplace_back([this] { serve(); });
    proxy_ = std::thread(
        [this] { zmq_proxy_steerable(router_->get(), dealer_->get(), nullptr, control_->get()); });
  }
  ~echo_service() {
    running_.store(false);
    for (std::thread& t : reps_) t.join();
    px_zmqPairSocket stop(ctx_.get(), "inproc://bench_echo_control", true);
    stop.launch();
    zmq_send(stop.get(), "TERMINATE", 9, 0);
    proxy_.join();
  }

 private:
  void serve() {
    px_zmqRepSocket rep(ctx_.get(), "inproc://bench_echo", true, "");
    const int timeout = 100;
    zmq_setsockopt(rep.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
    rep.launch();
    char request[256];
    while (running_.load()) {
      if (zmq_recv(rep.get(), request, sizeof request, 0) < 0) continue;
      zmq_send(rep.get(), ping_reply.data(), ping_reply.size(), 0);
    }
  }

  px_zmqCtx ctx_;
  std::atomic<bool> running_{true};
  std::unique_ptr<px_zmqRouterSocket> router_;
  std::unique_ptr<px_zmqDealerSocket> dealer_;
  std::unique_ptr<px_zmqPairSocket> control_;
  std::vector<std::thread> reps_;
  std::thread proxy_;
};

void startServer() {
  setup.server.prepare("quorvex_bench");
  setup.server.writeSettings("{\"work_port\": " + std::to_string(setup.server.port) +
                             ", \"thread_count\": " + std::to_string(setup.workers) + ", \"tenant\": []}");
  setup.server.start(client_ctx->get());
}

// Keeps items per second of every finished benchmark.
class rate_reporter : public benchmark::ConsoleReporter {
 public:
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
  setup.server.server_path =
      (std::filesystem::canonical("/proc/self/exe").parent_path() / "Quorvex_server").string();
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--server=", 0) == 0)
      setup.server.server_path = arg.substr(9);
    else if (arg.rfind("--workers=", 0) == 0)
      setup.workers = std::stoi(arg.substr(10));
    else
      rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());

  px_zmqCtx ctx;
  client_ctx = &ctx;
  setup.echo_port = benchFreePort();
  int result = 0;
  try {
    startServer();
    echo_service echo;
    rate_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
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
