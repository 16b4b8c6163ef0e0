/*
 * Probes a fake server over ZeroMQ and checks what the console concludes from its answer. A probe
 * has three outcomes: alive, with or without a version; not alive, when nobody answers; or an
 * exception, when port or key cannot be used at all. Tests that expect an answer go through a
 * retry helper, while the others probe once.
 */
#include "console/dv_status_probe.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <stdexcept>

#include "common/px_zmqCtx.h"
#include "tests/console/fake_version_server.h"

namespace {

// Probes repeatedly: the first probe may race the CURVE handshake's 100 ms.
dv_probe_result probe_until_alive(void* ctx, const std::string& port, const std::string& key) {
  dv_probe_result result;
  // Stops at the first live result. After 20 silent probes the last one is returned, so the
  // caller's expectation fails instead of the test hanging.
  for (int i = 0; i < 20 && !result.alive; ++i) result = dv_probe_server(ctx, port, key);
  return result;
}

TEST(StatusProbe, VersionAnswerGivesTheVersionText) {
  px_zmqCtx ctx;
  fake_server server(ctx.get(), {"version", "26.10.2"});
  dv_probe_result result = probe_until_alive(ctx.get(), server.port(), server.public_key());
  EXPECT_TRUE(result.alive);
  EXPECT_EQ(result.version, "26.10.2");
  EXPECT_EQ(server.request(), std::string("\x91\xCD\x0F\xA5", 4));
}

TEST(StatusProbe, OtherAnswersCountAsRunningWithoutAVersion) {
  struct row {
    std::vector<std::string> answer;
    bool alive;
  };
  const row rows[] = {{{"pong"}, true}, {{"version"}, true}, {{"vers", "x"}, true}, {{"pong", "x"}, true}};
  for (const row& r : rows) {
    px_zmqCtx ctx;
    fake_server server(ctx.get(), r.answer);
    dv_probe_result result = probe_until_alive(ctx.get(), server.port(), server.public_key());
    EXPECT_EQ(result.alive, r.alive) << r.answer[0];
    // The two-frame answer starting with "vers" yields its second frame as version, whereas "pong"
    // with the same second frame yields none.
    if (r.answer[0] == "vers") {
      EXPECT_EQ(result.version, "x");
    } else {
      EXPECT_FALSE(result.version) << r.answer[0];
    }
  }
}

TEST(StatusProbe, NoServerMeansNotRunning) {
  px_zmqCtx ctx;
  // A Z85 key is 40 characters plus the terminating zero. The key is well formed, so the missing
  // server alone decides the result.
  char pub[41], secret[41];
  zmq_curve_keypair(pub, secret);
  dv_probe_result result = dv_probe_server(ctx.get(), "1", pub);
  EXPECT_FALSE(result.alive);
  EXPECT_FALSE(result.version);
}

// Each call spoils one argument and keeps the other usable, so each throw has a single possible
// cause.
TEST(StatusProbe, BadPortOrKeyThrows) {
  px_zmqCtx ctx;
  char pub[41], secret[41];
  zmq_curve_keypair(pub, secret);
  EXPECT_THROW(dv_probe_server(ctx.get(), "not a port", pub), std::runtime_error);
  EXPECT_THROW(dv_probe_server(ctx.get(), "8967", "short"), std::runtime_error);
}

}  // namespace
