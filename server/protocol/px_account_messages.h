// Requests and replies of login, logoff, account creation and the client
// version handshake. Passwords travel in clear inside these frames: they are
// never logged, neither as members nor as frame bytes.
//
// Thread-safety: plain value records.
#pragma once

#include <cstdint>
#include <string>

#include <msgpack.hpp>

#include "server/core/px_role.h"
#include "server/protocol/px_message_shapes.h"
#include "server/protocol/px_record_array.h"

// Carries no token: the tenant and the credentials instead.
struct mx_CRQW_login {
  px_operation_type op = px_operation_type::CRQW_LOGIN;
  std::uint64_t tenant_id = 0;
  std::string user_id;
  std::string password;

  friend bool operator==(const mx_CRQW_login&, const mx_CRQW_login&) = default;
  MX_DEFINE_ARRAY(op, tenant_id, user_id, password);
};

struct mx_WRPC_login {
  px_operation_type op = px_operation_type::WRPC_LOGIN;
  px_token token;
  std::string user_id;
  px_role role;

  friend bool operator==(const mx_WRPC_login&, const mx_WRPC_login&) = default;
  MX_DEFINE_ARRAY(op, token, user_id, role);
};

struct mx_CRQW_logoff {
  px_operation_type op = px_operation_type::CRQW_LOGOFF;
  px_token token;
  std::string text;  // not read by the server

  friend bool operator==(const mx_CRQW_logoff&, const mx_CRQW_logoff&) = default;
  MX_DEFINE_ARRAY(op, token, text);
};

struct mx_CRQW_create_new_account {
  px_operation_type op = px_operation_type::CRQW_CREATE_NEW_ACCOUNT;
  px_token token;
  std::string user_id;
  std::string password;

  friend bool operator==(const mx_CRQW_create_new_account&, const mx_CRQW_create_new_account&) = default;
  MX_DEFINE_ARRAY(op, token, user_id, password);
};

using mx_CRQW_client_version = mx_token_request<px_operation_type::CRQW_CLIENT_VERSION>;

struct mx_WRPC_client_version {
  px_operation_type op = px_operation_type::WRPC_CLIENT_VERSION;
  std::uint32_t major_version = 0;
  std::uint32_t minor_version = 0;
  std::uint32_t build_version = 0;

  friend bool operator==(const mx_WRPC_client_version&, const mx_WRPC_client_version&) = default;
  MX_DEFINE_ARRAY(op, major_version, minor_version, build_version);
};
