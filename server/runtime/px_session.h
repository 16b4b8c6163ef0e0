// px_session: the table of login sessions.
//
// px_session_manager issues a px_token at every login, decides whether a token
// sent back by a client belongs to a live session (sliding expiry of
// session_lifetime_s seconds after the last login or accepted check) and names
// the account behind a token. Sessions are keyed by the pair (tenant id,
// account name); the whole account name is kept.
//
// Thread-safety: none. The manager lives in the session thread and is reached
// only through that thread's exchange, so it is used by one thread alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/px_token.h"

// One login session; a plain copyable value.
struct px_session {
  std::string userName;         // account name as given at the first login
  std::int64_t expireTime = 0;  // seconds; the token is refused from then on
  std::int64_t lastActive = 0;  // seconds; last login or accepted check
  px_token token;               // token issued at the last login
  bool valid = false;           // false once logged out
  bool online = false;          // false once logged out
};

// Identity of a login: one tenant and one account name.
struct px_session_user_key {
  std::uint64_t tenantId = 0;
  std::string userName;
  bool operator==(const px_session_user_key&) const = default;
};

struct px_session_user_key_hash {
  std::size_t operator()(const px_session_user_key& key) const noexcept;
};

class px_session_manager {
 public:
  // Reads the current time in whole seconds.
  using clock_fn = std::function<std::int64_t()>;

  static constexpr std::int64_t session_lifetime_s = 900;

  explicit px_session_manager(clock_fn clock = &px_session_manager::getNowTimestamp);

  // Opens or renews the session of this tenant and account and returns its
  // new token; any earlier token of the session is refused from now on.
  px_token login(std::uint64_t tenantId, const std::string& userName, std::int64_t role);

  // Ends a session; false only for an id never issued.
  bool logout(std::uint64_t sessionId);

  // Ends the session only when token is its current token of a live session
  // (as checkToken decides), in one step; false otherwise.
  bool logoutToken(const px_token& token);

  // True when token is the current token of a live session; moves the
  // session's expiry session_lifetime_s seconds ahead.
  bool checkToken(const px_token& token);

  // Account name of the session the token belongs to, empty when the token is
  // not the current token of a session that is still logged in.
  std::string getUserName(const px_token& token) const;

  static px_session_user_key makeUniqueUserKey(std::uint64_t tenantId, std::string_view userName);

  // System clock in whole seconds since its epoch.
  static std::int64_t getNowTimestamp();

 private:
  std::uint64_t takeFreeId();

  clock_fn m_clock;
  std::unordered_map<std::uint64_t, px_session> m_sessions;
  std::unordered_map<px_session_user_key, std::uint64_t, px_session_user_key_hash> m_userKeyToId;
  std::vector<std::uint64_t> m_recycledIds;
  std::uint64_t m_idCounter = 0;
};
