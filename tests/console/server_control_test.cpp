#include "console/dv_server_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <thread>

#include "common/px_zmqCtx.h"
#include "tests/console/fake_version_server.h"
#include "tests/console/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using K = dv_i18n_manager;

// A free TCP endpoint on 127.0.0.1 (a plain socket closes synchronously,
// unlike a ZeroMQ listener).
std::string free_endpoint() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Receives one frame within timeout_ms; empty optional when none arrives.
std::optional<std::string> receive(void* socket, int timeout_ms) {
  zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
  char buffer[64];
  int n = zmq_recv(socket, buffer, sizeof buffer, 0);
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<size_t>(n));
}

TEST(ServerControl, StopWhileNoServerRunsReachesNoLaterServer) {
  px_zmqCtx ctx;
  std::string endpoint = free_endpoint();
  px_zmqPairSocket control = dv_open_control_socket(ctx.get(), endpoint);
  EXPECT_FALSE(dv_send_terminate(control));

  // The next server to bind the endpoint must not receive that stop.
  px_zmqPairSocket server_socket(ctx.get(), endpoint, /*connect=*/false);
  int linger = 0;
  zmq_setsockopt(server_socket.get(), ZMQ_LINGER, &linger, sizeof linger);
  server_socket.launch();
  void* server = server_socket.get();
  EXPECT_FALSE(receive(server, 500));

  // Once connected, the stop goes through as exactly the 9 bytes.
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    sent = dv_send_terminate(control);
    if (!sent) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(sent);
  EXPECT_EQ(receive(server, 2000), "TERMINATE");
}

TEST(ServerControl, PollFailuresCountAsNotRunningAndNeverThrow) {
  px_zmqCtx ctx;
  temp_dir dir;
  fake_server server(ctx.get(), {"version", "26.10.2"});
  auto key_file = dir.write("curve_server_public.key", server.public_key() + "\n");
  auto now = dv_server_status::clock::now();

  struct row {
    const char* name;
    std::string port;
    std::filesystem::path key;
  };
  const row failures[] = {
      {"port text being edited", "89 67", key_file},
      {"empty port", "", key_file},
      {"port beyond range", "70000", key_file},
      {"no key file", server.port(), dir.path() / "absent.key"},
      {"key of the wrong length", server.port(), dir.write("short.key", "abc\n")},
  };
  for (const row& r : failures) {
    dv_server_status status;
    status.m_busy = false;
    status.m_server_alive = true;
    EXPECT_NO_THROW(dv_poll_status(status, ctx.get(), r.port, r.key, now)) << r.name;
    EXPECT_FALSE(status.m_server_alive) << r.name;
    EXPECT_EQ(status.m_toggle_label_key, K::STOP_SERVER) << r.name;  // from the previous probe
  }

  dv_server_status status;
  for (int i = 0; i < 20 && !status.m_server_alive; ++i)
    dv_poll_status(status, ctx.get(), server.port(), key_file, now);
  EXPECT_TRUE(status.m_server_alive);
  EXPECT_EQ(status.m_server_version, "26.10.2");
}

}  // namespace
