// Start-up reports of the server's threads.
//
// The main thread makes one gate for the threads it starts; each of them
// reports once, ready() when its settings, connections and sockets stand or
// failed() with the reason when they could not be built. wait() returns when
// every thread has reported, so the main thread starts serving only when all
// of them can serve, and otherwise stops in order.
//
// Thread-safety: ready/failed/wait may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

class px_startup_gate {
 public:
  explicit px_startup_gate(int expected) : pending_(expected) {}
  px_startup_gate(const px_startup_gate&) = delete;
  px_startup_gate& operator=(const px_startup_gate&) = delete;

  void ready() { report(nullptr); }
  void failed(const std::string& why) { report(&why); }

  // True when every expected thread reported ready.
  bool wait() {
    std::unique_lock lock(mutex_);
    all_reported_.wait(lock, [this] { return pending_ <= 0; });
    return failure_.empty();
  }

  // The first failure's text (empty when none).
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void report(const std::string* why) {
    std::lock_guard lock(mutex_);
    if (why != nullptr && failure_.empty()) failure_ = why->empty() ? "unknown failure" : *why;
    if (--pending_ <= 0) all_reported_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable all_reported_;
  int pending_;
  std::string failure_;
};
