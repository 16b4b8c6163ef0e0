/*
 * Keeps login sessions in memory and decides whether a token is still good. One map goes from
 * session id to session, another from tenant and user name to the id in use. Login issues a token,
 * checkToken compares it with the stored one and extends the session, and logout frees the id for
 * reuse while the session entry stays, marked invalid.
 */
#include "server/runtime/px_session.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <new>
#include <utility>

std::size_t px_session_user_key_hash::operator()(const px_session_user_key& key) const noexcept {
  const std::size_t h = std::hash<std::uint64_t>{}(key.tenantId);
  // Mixes the tenant's hash into the name's, so the same user name under two tenants normally
  // lands on different hashes.
  return h ^ (std::hash<std::string>{}(key.userName) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

px_session_manager::px_session_manager(clock_fn clock) : m_clock(std::move(clock)) {}

px_session_user_key px_session_manager::makeUniqueUserKey(std::uint64_t tenantId, std::string_view userName) {
  return px_session_user_key{tenantId, std::string(userName)};
}

std::int64_t px_session_manager::getNowTimestamp() {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Integer division drops the fraction: 5999999 microseconds give 5 seconds.
  return us.count() / 1000000;
}

std::uint64_t px_session_manager::takeFreeId() {
  // The id freed last is reused first; the counter grows only when none is free.
  if (!m_recycledIds.empty()) {
    const std::uint64_t id = m_recycledIds.back();
    m_recycledIds.pop_back();
    return id;
  }
  return ++m_idCounter;
}

px_token px_session_manager::login(std::uint64_t tenantId, const std::string& userName, std::int64_t role) {
  const std::int64_t now = m_clock();
  px_session_user_key key = makeUniqueUserKey(tenantId, userName);

  auto known = m_userKeyToId.find(key);
  // A user who is already logged in keeps the id, and the new token replaces the old one in that
  // session.
  const std::uint64_t id = known != m_userKeyToId.end() ? known->second : takeFreeId();
  px_session& session = m_sessions[id];
  if (known == m_userKeyToId.end()) {
    // A recycled id still carries its former user's name, so it is overwritten here.
    session.userName = userName;
    m_userKeyToId.emplace(std::move(key), id);
  }
  session.token.genNewToken(id, tenantId, role);
  session.lastActive = now;
  session.expireTime = now + session_lifetime_s;
  session.valid = true;
  session.online = true;
  return session.token;
}

bool px_session_manager::logout(std::uint64_t sessionId) {
  auto found = m_sessions.find(sessionId);
  if (found == m_sessions.end()) return false;
  px_session& session = found->second;
  // A repeated logout succeeds but stops here; otherwise the id would be recycled twice and could
  // go to two users.
  if (!session.valid && !session.online) return true;
  session.valid = false;
  session.online = false;
  m_userKeyToId.erase(makeUniqueUserKey(session.token.tenantId, session.userName));
  m_recycledIds.push_back(sessionId);
  return true;
}

bool px_session_manager::logoutToken(const px_token& token) {
  if (!checkToken(token)) return false;
  return logout(token.sessionId);
}

bool px_session_manager::checkToken(const px_token& token) {
  auto found = m_sessions.find(token.sessionId);
  if (found == m_sessions.end()) return false;
  px_session& session = found->second;
  const std::int64_t now = m_clock();
  // A session ends at the very second of expireTime, not after it.
  if (!session.valid || !session.online || now >= session.expireTime) return false;
  if (session.token != token) return false;
  session.lastActive = now;
  // Each successful check restarts the full lifetime, so only idle sessions run out.
  session.expireTime = now + session_lifetime_s;
  return true;
}

std::string px_session_manager::getUserName(const px_token& token) const {
  auto found = m_sessions.find(token.sessionId);
  if (found == m_sessions.end()) return {};
  const px_session& session = found->second;
  // A name is told only for the session's current token, so an old token
  // whose id was handed to another account never learns that account's name.
  if (!session.valid || !session.online || session.token != token) return {};
  try {
    return session.userName;
  } catch (const std::bad_alloc&) {
    SPDLOG_CRITICAL("96be8f6e_9df8_4dfe_8fdd_0d5f414c48c3:Failed to get user name");
    return {};
  }
}
