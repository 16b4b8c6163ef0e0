/*
 * Answers requests with ready-made frames to measure what the transport alone costs. Requests
 * enter at the ROUTER, the proxy thread passes them to the DEALER, and the serve() threads take
 * them from there over inproc, replies going back the same way. The destructor stops the workers
 * first and then ends the proxy through the control pair.
 */
#include "bench/bench_echo.h"

#include <zmq.h>

#include "bench/bench_server.h"

namespace {

// An inproc name belongs to one ZeroMQ context, so instances with contexts of their own can share
// these names.
const std::string k_backend = "inproc://bench_echo";
const std::string k_control = "inproc://bench_echo_control";

}  // namespace

bench_echo::bench_echo(const std::string& secret_key, int threads, answer reply)
    : port_(benchFreePort()), reply_(std::move(reply)) {
  router_ = std::make_unique<px_zmqRouterSocket>(ctx_.get(), "tcp://127.0.0.1:" + std::to_string(port_),
                                                 secret_key);
  router_->launch();
  dealer_ = std::make_unique<px_zmqDealerSocket>(ctx_.get(), k_backend);
  dealer_->launch();
  control_ = std::make_unique<px_zmqPairSocket>(ctx_.get(), k_control, false);
  control_->launch();
  for (int i = 0; i < threads; ++i) reps_.emplace_back([this] { serve(); });
  proxy_ =
      std::thread([this] { zmq_proxy_steerable(router_->get(), dealer_->get(), nullptr, control_->get()); });
}

bench_echo::~bench_echo() {
  running_.store(false);
  // Each worker notices the cleared flag when its 100 ms receive time-out ends, or after the
  // request in hand.
  for (std::thread& t : reps_) t.join();
  px_zmqPairSocket stop(ctx_.get(), k_control, true);
  stop.launch();
  zmq_send(stop.get(), "TERMINATE", 9, 0);
  proxy_.join();
}

bench_echo::answer bench_echo::constant(std::vector<std::string> frames) {
  struct kept_frames {
    std::vector<std::string> bytes;
    std::vector<std::string_view> views;
  };
  // The views point into bytes, so both live in one shared block: copies of the returned function
  // share it and the addresses stay put.
  auto kept = std::make_shared<kept_frames>();
  kept->bytes = std::move(frames);
  kept->views.assign(kept->bytes.begin(), kept->bytes.end());
  return [kept](const std::vector<std::string_view>&) -> const std::vector<std::string_view>& {
    return kept->views;
  };
}

void bench_echo::serve() {
  px_zmqRepSocket rep(ctx_.get(), k_backend, true, "");
  const int timeout = 100;
  zmq_setsockopt(rep.get(), ZMQ_RCVTIMEO, &timeout, sizeof timeout);
  rep.launch();
  std::vector<zmq_msg_t> parts;
  std::vector<std::string_view> request;
  while (running_.load()) {
    for (zmq_msg_t& part : parts) zmq_msg_close(&part);
    parts.clear();
    request.clear();
    int more = 1;
    while (more) {
      parts.emplace_back();
      zmq_msg_init(&parts.back());
      if (zmq_msg_recv(&parts.back(), rep.get(), 0) < 0) {
        more = -1;
        break;
      }
      more = zmq_msg_more(&parts.back());
    }
    if (more < 0) continue;
    // Views are taken only after the last part has arrived, because a growing vector moves the
    // zmq_msg_t objects and short messages keep their bytes inside them.
    for (zmq_msg_t& part : parts)
      request.emplace_back(static_cast<const char*>(zmq_msg_data(&part)), zmq_msg_size(&part));
    const std::vector<std::string_view>& frames = reply_(request);
    // Every frame but the last carries ZMQ_SNDMORE. The answer needs at least one frame, since a
    // REP socket must reply before it can receive again.
    for (std::size_t i = 0; i < frames.size(); ++i)
      zmq_send_const(rep.get(), frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
  }
  for (zmq_msg_t& part : parts) zmq_msg_close(&part);
}
