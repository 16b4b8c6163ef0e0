#include "console/dv_status_probe.h"

#include <gtest/gtest.h>
#include <zmq.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "common/px_zmqCtx.h"

namespace {

// A CURVE REP server on a free port of 127.0.0.1 that answers one request
// with the given frames and records the request's bytes.
class fake_server {
 public:
  fake_server(void* ctx, std::vector<std::string> answer) {
    char secret[41];
    zmq_curve_keypair(m_public_key, secret);
    m_socket = zmq_socket(ctx, ZMQ_REP);
    int as_server = 1;
    zmq_setsockopt(m_socket, ZMQ_CURVE_SERVER, &as_server, sizeof as_server);
    zmq_setsockopt(m_socket, ZMQ_CURVE_SECRETKEY, secret, 40);
    if (zmq_bind(m_socket, "tcp://127.0.0.1:*") != 0) throw std::runtime_error("bind");
    char endpoint[64];
    size_t size = sizeof endpoint;
    zmq_getsockopt(m_socket, ZMQ_LAST_ENDPOINT, endpoint, &size);
    m_port = std::string(endpoint).substr(std::string(endpoint).rfind(':') + 1);
    m_thread = std::thread([this, answer] {
      char buffer[64];
      int timeout = 3000;
      zmq_setsockopt(m_socket, ZMQ_RCVTIMEO, &timeout, sizeof timeout);
      int n = zmq_recv(m_socket, buffer, sizeof buffer, 0);
      if (n < 0) return;
      m_request.assign(buffer, static_cast<size_t>(n));
      for (size_t i = 0; i < answer.size(); ++i)
        zmq_send(m_socket, answer[i].data(), answer[i].size(), i + 1 < answer.size() ? ZMQ_SNDMORE : 0);
    });
  }
  ~fake_server() {
    if (m_thread.joinable()) m_thread.join();
    int linger = 0;
    zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof linger);
    zmq_close(m_socket);
  }
  std::string public_key() const { return m_public_key; }
  const std::string& port() const { return m_port; }
  // The request bytes, once the one exchange is over.
  const std::string& request() {
    if (m_thread.joinable()) m_thread.join();
    return m_request;
  }

 private:
  void* m_socket;
  char m_public_key[41] = {};
  std::string m_port;
  std::string m_request;
  std::thread m_thread;
};

// Probes repeatedly: the first probe may race the CURVE handshake's 100 ms.
dv_probe_result probe_until_alive(void* ctx, const std::string& port, const std::string& key) {
  dv_probe_result result;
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
    if (r.answer[0] == "vers") {
      EXPECT_EQ(result.version, "x");
    } else {
      EXPECT_FALSE(result.version) << r.answer[0];
    }
  }
}

TEST(StatusProbe, NoServerMeansNotRunning) {
  px_zmqCtx ctx;
  char pub[41], secret[41];
  zmq_curve_keypair(pub, secret);
  dv_probe_result result = dv_probe_server(ctx.get(), "1", pub);
  EXPECT_FALSE(result.alive);
  EXPECT_FALSE(result.version);
}

TEST(StatusProbe, BadPortOrKeyThrows) {
  px_zmqCtx ctx;
  char pub[41], secret[41];
  zmq_curve_keypair(pub, secret);
  EXPECT_THROW(dv_probe_server(ctx.get(), "not a port", pub), std::runtime_error);
  EXPECT_THROW(dv_probe_server(ctx.get(), "8967", "short"), std::runtime_error);
}

}  // namespace
