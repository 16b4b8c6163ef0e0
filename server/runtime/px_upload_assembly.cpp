/*
 * Hashes an upload's chunks as they are written. append() locks the mutex inside a px_turn, runs
 * the write and returns the turn still locked; finish() feeds the bytes and unlocks, so no other
 * chunk can come between a write and its hashing. An irregularity sets m_spoiled, after which
 * feed() leaves the hash state alone and digest() returns nothing.
 */
#include "server/runtime/px_upload_assembly.h"

#include <utility>

px_upload_assembly::px_turn::px_turn(px_upload_assembly& assembly, std::int32_t index, const void* data,
                                     std::int64_t length)
    : m_assembly(&assembly), m_lock(assembly.m_mutex), m_index(index), m_data(data), m_length(length) {}

px_upload_assembly::px_turn::px_turn(px_turn&& other) noexcept
    : m_assembly(std::exchange(other.m_assembly, nullptr)),
      m_lock(std::move(other.m_lock)),
      m_index(other.m_index),
      m_data(other.m_data),
      m_length(other.m_length),
      m_result(other.m_result) {}

void px_upload_assembly::px_turn::finish() noexcept {
  if (m_assembly == nullptr) return;
  if (m_result == px_append::written) m_assembly->feed(m_index, m_data, m_length);
  m_assembly = nullptr;
  if (m_lock.owns_lock()) m_lock.unlock();
}

px_upload_assembly::px_upload_assembly() {
  m_spoiled = crypto_generichash_init(&m_state, nullptr, 0, px_BLAKE2bHash::size()) != 0;
}

px_upload_assembly::px_turn px_upload_assembly::append(std::int32_t index, const void* data,
                                                       std::int64_t length,
                                                       const std::function<bool()>& write) {
  // Constructing the turn takes the lock, so m_retired is read under it. The result starts as
  // retired, which is what the early return reports.
  px_turn turn(*this, index, data, length);
  if (m_retired) return turn;  // result retired
  if (!write()) {
    m_spoiled = true;
    turn.m_result = px_append::write_failed;
    return turn;
  }
  turn.m_result = px_append::written;
  return turn;
}

void px_upload_assembly::feed(std::int32_t index, const void* data, std::int64_t length) noexcept {
  // With m_next at 2, chunk 3 (too early) and chunk 1 (sent again) both spoil the digest, because
  // a hash state cannot take bytes back.
  if (m_spoiled || index != m_next || length < 0) {
    m_spoiled = true;
    return;
  }
  m_spoiled = crypto_generichash_update(&m_state, static_cast<const unsigned char*>(data),
                                        static_cast<unsigned long long>(length)) != 0;
  ++m_next;
}

std::optional<px_BLAKE2bHash> px_upload_assembly::digest(std::int32_t chunk_count) {
  const std::lock_guard lock(m_mutex);
  if (m_spoiled || m_next != chunk_count) return std::nullopt;
  // Set only once the count matches: asking for 3 chunks when 2 were fed returns empty but leaves
  // the digest running. After finalising, the state cannot be used again.
  m_spoiled = true;
  unsigned char out[px_BLAKE2bHash::size()];
  if (crypto_generichash_final(&m_state, out, sizeof out) != 0) return std::nullopt;
  return px_BLAKE2bHash(out);
}

void px_upload_assembly::retire() {
  const std::lock_guard lock(m_mutex);
  m_retired = true;
}
