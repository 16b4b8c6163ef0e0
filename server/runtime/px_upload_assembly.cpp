#include "server/runtime/px_upload_assembly.h"

px_upload_assembly::px_upload_assembly() {
  m_spoiled = crypto_generichash_init(&m_state, nullptr, 0, px_BLAKE2bHash::size()) != 0;
}

px_upload_assembly::px_append px_upload_assembly::append(std::int32_t index, const void* data,
                                                         std::int64_t length,
                                                         const std::function<bool()>& write) {
  const std::lock_guard lock(m_mutex);
  if (m_retired) return px_append::retired;
  if (!write()) {
    m_spoiled = true;
    return px_append::write_failed;
  }
  if (m_spoiled || index != m_next || length < 0) {
    m_spoiled = true;
    return px_append::written;
  }
  m_spoiled = crypto_generichash_update(&m_state, static_cast<const unsigned char*>(data),
                                        static_cast<unsigned long long>(length)) != 0;
  ++m_next;
  return px_append::written;
}

std::optional<px_BLAKE2bHash> px_upload_assembly::digest(std::int32_t chunk_count) {
  const std::lock_guard lock(m_mutex);
  if (m_spoiled || m_next != chunk_count) return std::nullopt;
  m_spoiled = true;
  unsigned char out[px_BLAKE2bHash::size()];
  if (crypto_generichash_final(&m_state, out, sizeof out) != 0) return std::nullopt;
  return px_BLAKE2bHash(out);
}

void px_upload_assembly::retire() {
  const std::lock_guard lock(m_mutex);
  m_retired = true;
}
