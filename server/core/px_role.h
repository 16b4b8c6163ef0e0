// px_role: the set of role bits of an account, copied into the session token
// at login. px_user_role names the bits the server knows; any other bits are
// kept as they are.
//
// Wire form: a one-element MessagePack array holding the mask.
//
// Thread safety: a plain value; distinct objects may be used from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "server/core/px_msgpack_array.h"

enum class px_user_role : int64_t {
  ADMINISTRATOR = 2,
  VISITOR = 4,
  ENGINEER = 8,
};

class px_role {
 public:
  px_role() = default;
  px_role(px_user_role role) : m_mask(static_cast<int64_t>(role)) {}
  explicit px_role(int64_t mask) : m_mask(mask) {}
  px_role(std::initializer_list<px_user_role> roles) {
    for (px_user_role role : roles) add_role(role);
  }

  px_role& operator=(int64_t mask) {
    m_mask = mask;
    return *this;
  }

  px_role& add_role(px_user_role role) {
    m_mask |= static_cast<int64_t>(role);
    return *this;
  }
  px_role& remove_role(px_user_role role) {
    m_mask &= ~static_cast<int64_t>(role);
    return *this;
  }

  // Every bit of `role` is set; a zero `role` asks whether the mask is empty.
  bool has_role(px_user_role role) const {
    const int64_t bits = static_cast<int64_t>(role);
    if (bits == 0) return m_mask == 0;
    return (m_mask & bits) == bits;
  }
  bool match_exactly(int64_t value) const { return m_mask == value; }
  void clear() { m_mask = 0; }

  int64_t mask() const { return m_mask; }
  friend bool operator==(const px_role&, const px_role&) = default;

  PX_MSGPACK_DEFINE_ARRAY(m_mask);

 private:
  int64_t m_mask = 0;
};
