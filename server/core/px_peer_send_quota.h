// px_peer_send_quota: the file-data frames each peer has in flight, over
// every worker of the process.
//
// A peer is the session of a download request's token. A chunk frame is in
// flight from its claim until ZeroMQ's free callback (or a failure) gives it
// back, which for a client that sends and never reads is for as long as it
// stays connected. A peer may hold at most zero_copy_per_peer of the
// workers' file send blocks and at most frames_per_peer frames in all (the
// rest are blocks of their own, freed with their frame), so one peer holds
// at most frames_per_peer x 2 MiB (16 MiB) of file data, of which at most
// 4 MiB in the shared send blocks; every other peer still finds blocks free.
//
// Thread-safety: every member locks the quota's mutex; take and give_back
// are called from worker threads and ZeroMQ's I/O threads.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

class px_peer_send_quota {
 public:
  static constexpr int zero_copy_per_peer = 2;
  static constexpr int frames_per_peer = 8;

  // The process's quota.
  static px_peer_send_quota& shared();

  // Takes one place for `peer`, in the shared send blocks when `pooled`;
  // false when the peer already holds as many as it may.
  bool take(std::uint64_t peer, bool pooled);
  // Gives back a place taken with the same `pooled`.
  void give_back(std::uint64_t peer, bool pooled);
  // Frames the peer holds (pooled ones included).
  int in_flight(std::uint64_t peer) const;

 private:
  struct held {
    int frames = 0;
    int pooled = 0;
  };
  mutable std::mutex m_mutex;
  std::unordered_map<std::uint64_t, held> m_held;
};
