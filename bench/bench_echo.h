// The bare baseline of a request over the wire: a CURVE ROUTER on a free
// port of 127.0.0.1, a proxy to a DEALER and N REP threads, the shape of the
// server's own sockets, where each REP thread answers every request with the
// frames `answer` gives for it and nothing else (no decoding, no session, no
// database).
//
// Thread-safety: `answer` is called on the N REP threads at once; the frames
// it returns, and the list of them, must stay valid until the service is
// destroyed (they are sent without a copy).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/px_zmqCtx.h"
#include "common/px_zmqSocket.h"

class bench_echo {
 public:
  using answer =
      std::function<const std::vector<std::string_view>&(const std::vector<std::string_view>& request)>;

  bench_echo(const std::string& secret_key, int threads, answer reply);
  ~bench_echo();
  bench_echo(const bench_echo&) = delete;
  bench_echo& operator=(const bench_echo&) = delete;

  int port() const { return port_; }

  // An answer of fixed frames, whatever the request.
  static answer constant(std::vector<std::string> frames);

 private:
  void serve();

  px_zmqCtx ctx_;
  int port_ = 0;
  answer reply_;
  std::atomic<bool> running_{true};
  std::unique_ptr<px_zmqRouterSocket> router_;
  std::unique_ptr<px_zmqDealerSocket> dealer_;
  std::unique_ptr<px_zmqPairSocket> control_;
  std::vector<std::thread> reps_;
  std::thread proxy_;
};
