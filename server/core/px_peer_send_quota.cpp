/*
 * Counts the frames each peer has in flight: a sender calls take() first and, only when it
 * returned true, calls give_back() once with the same `pooled`, which drops the peer's entry with
 * its last frame.
 */
#include "server/core/px_peer_send_quota.h"

px_peer_send_quota& px_peer_send_quota::shared() {
  static px_peer_send_quota quota;
  return quota;
}

bool px_peer_send_quota::take(std::uint64_t peer, bool pooled) {
  const std::lock_guard lock(m_mutex);
  held& h = m_held[peer];
  // Both limits apply to a pooled frame: with two pooled frames held, a third is refused, though
  // six unpooled ones still fit.
  if (h.frames >= frames_per_peer || (pooled && h.pooled >= zero_copy_per_peer)) {
    if (h.frames == 0) m_held.erase(peer);
    return false;
  }
  ++h.frames;
  if (pooled) ++h.pooled;
  return true;
}

void px_peer_send_quota::give_back(std::uint64_t peer, bool pooled) {
  const std::lock_guard lock(m_mutex);
  auto found = m_held.find(peer);
  if (found == m_held.end()) return;
  held& h = found->second;
  if (h.frames > 0) --h.frames;
  if (pooled && h.pooled > 0) --h.pooled;
  if (h.frames == 0) m_held.erase(found);
}

int px_peer_send_quota::in_flight(std::uint64_t peer) const {
  const std::lock_guard lock(m_mutex);
  auto found = m_held.find(peer);
  return found == m_held.end() ? 0 : found->second.frames;
}
