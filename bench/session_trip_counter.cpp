// Preloaded into Quorvex_server by a benchmark (LD_PRELOAD) to count the
// requests the server's threads send to its session thread: every zmq_send
// or zmq_msg_send on a socket connected to px_str::session_addr adds one to
// a counter in the file named by QUORVEX_BENCH_TRIP_FILE (8 bytes, mapped
// shared, so the benchmark reads it while the server runs). Everything else
// is passed to libzmq unchanged.
//
// Thread-safe: the counter and the set of session sockets are atomics.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zmq.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "common/px_str.h"

namespace {

constexpr int k_slots = 128;  // more than the workers, the timer and the broker hold
std::atomic<void*> session_sockets[k_slots];

std::atomic<long long>* counter() {
  static std::atomic<long long>* mapped = []() -> std::atomic<long long>* {
    const char* path = std::getenv("QUORVEX_BENCH_TRIP_FILE");
    if (path == nullptr) return nullptr;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* at = ::mmap(nullptr, sizeof(long long), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return at == MAP_FAILED ? nullptr : static_cast<std::atomic<long long>*>(at);
  }();
  return mapped;
}

bool isSessionSocket(void* socket) {
  for (auto& slot : session_sockets)
    if (slot.load(std::memory_order_relaxed) == socket) return true;
  return false;
}

void count(void* socket) {
  if (socket != nullptr && isSessionSocket(socket))
    if (std::atomic<long long>* c = counter()) c->fetch_add(1, std::memory_order_relaxed);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int zmq_connect(void* socket, const char* endpoint) {
  static const auto real = next<int (*)(void*, const char*)>("zmq_connect");
  if (endpoint != nullptr && std::strcmp(endpoint, px_str::session_addr) == 0)
    for (auto& slot : session_sockets) {
      void* empty = nullptr;
      if (slot.compare_exchange_strong(empty, socket)) break;
    }
  return real(socket, endpoint);
}

extern "C" int zmq_close(void* socket) {
  static const auto real = next<int (*)(void*)>("zmq_close");
  for (auto& slot : session_sockets) {
    void* expected = socket;
    slot.compare_exchange_strong(expected, nullptr);
  }
  return real(socket);
}

extern "C" int zmq_send(void* socket, const void* data, size_t size, int flags) {
  static const auto real = next<int (*)(void*, const void*, size_t, int)>("zmq_send");
  count(socket);
  return real(socket, data, size, flags);
}

extern "C" int zmq_msg_send(zmq_msg_t* message, void* socket, int flags) {
  static const auto real = next<int (*)(zmq_msg_t*, void*, int)>("zmq_msg_send");
  count(socket);
  return real(message, socket, flags);
}
