// A stand-in for the server's client port in the console's tests: a CURVE
// REP socket on a free port of 127.0.0.1 that answers one request with fixed
// frames. Not thread-safe; the exchange runs on a thread of its own.
#pragma once

#include <zmq.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
