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

// A stand-in for one server instance: a context of its own (so its listener
// is gone once it is destroyed) and a PAIR socket bound on the endpoint.
struct control_standin {
  px_zmqCtx ctx;
  px_zmqPairSocket socket;

  explicit control_standin(const std::string& endpoint) : socket(ctx.get(), endpoint, /*connect=*/false) {
    int linger = 0;
    zmq_setsockopt(socket.get(), ZMQ_LINGER, &linger, sizeof linger);
    socket.launch();
  }
};

TEST(ServerControl, StopWhileNoServerRunsReachesNoLaterServer) {
  px_zmqCtx ctx;
  std::string endpoint = free_endpoint();
  auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(dv_send_terminate(ctx.get(), endpoint));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);

  // The next server to bind the endpoint must not receive that stop.
  control_standin server(endpoint);
  EXPECT_FALSE(receive(server.socket.get(), 500));
}

// Every server started from one console session gets the stop, however many
// came before it: each stop is one frame of exactly the 9 bytes.
TEST(ServerControl, EachOfFiveSuccessiveServersReceivesTheStop) {
  px_zmqCtx ctx;
  std::string endpoint = free_endpoint();
  for (int instance = 1; instance <= 5; ++instance) {
    control_standin server(endpoint);
    // The server runs a while before it is stopped, as a started one does.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(dv_send_terminate(ctx.get(), endpoint)) << "instance " << instance;
    EXPECT_EQ(receive(server.socket.get(), 2000), "TERMINATE") << "instance " << instance;
    int more = 0;
    size_t size = sizeof more;
    zmq_getsockopt(server.socket.get(), ZMQ_RCVMORE, &more, &size);
    EXPECT_EQ(more, 0);
    EXPECT_FALSE(receive(server.socket.get(), 100)) << "instance " << instance << ": a second frame";
  }
}

TEST(ServerControl, BadEndpointIsRefusedWithoutThrowing) {
  px_zmqCtx ctx;
  EXPECT_FALSE(dv_send_terminate(ctx.get(), "tcp://127.0.0.1:notaport"));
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
