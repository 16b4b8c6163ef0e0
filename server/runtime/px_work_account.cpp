#include "server/runtime/px_work_account.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_bufferPool.h"
#include "server/core/px_role.h"
#include "server/protocol/px_account_messages.h"
#include "server/protocol/px_execute_info.h"
#include "server/protocol/px_msg.h"
#include "server/protocol/px_send_msg.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace work_acount {
namespace {

// Result codes of the account replies.
enum result_code : std::uint64_t {
  FAILED = 0,
  SUCCESS = 1,
  NO_RIGHT = 2,
  NAME_TAKEN = 3,
  NAME_NOT_FOUND = 5,
  TENANT_UNKNOWN = 6,
  CREDENTIALS_REFUSED = 7,
  TOKEN_REFUSED = 8,
  DATABASE_FAILED = 11,
};

// Cost of hashing a new account's password.
constexpr unsigned long long hash_ops_limit = 4;
constexpr std::size_t hash_mem_limit = 1073741824;

constexpr std::string_view decode_failed_text =
    "5d0a73e2_4c1b_4f86_9e57_b2c86d1f0a39:Failed to decode the request";
constexpr std::string_view empty_account_text =
    "8b3e61d4_2f7a_4c95_a0d8_5e19c7b24f63:The account name and the password must not be empty";

// The one reply of a handler that has no typed answer to give. A reply that
// cannot be sent is logged by the pool.
void send_status(void* request_socket, px_bufferPool* pool, px_operation_type request_op, std::uint64_t code,
                 std::string_view text) {
  mx_executeInfo reply;
  reply.request_op = request_op;
  reply.code = code;
  reply.message = std::string(text);
  pool->sendMsg(request_socket, reply, 0);
}

// Decodes the pool's header frame into `request`. Members the frame lacks, or
// that fail to decode, keep their defaults (an empty token, tenant 0, empty
// texts), which the later checks refuse; the result says whether the frame
// decoded whole.
template <typename Request>
bool decode(px_bufferPool* pool, Request& request) {
  return msg::deserialized(pool->getHeaderData(), pool->getHeaderSize(), request);
}

// Has the session thread check the request's token; a refused token is
// answered here and false returned.
template <typename Request>
bool verify_or_refuse(void* session_socket, void* request_socket, px_bufferPool* pool,
                      const Request& request) {
  auto verdict = work_session::verify_token(session_socket, request.token);
  if (verdict && verdict->valid) return true;
  send_status(request_socket, pool, request.op, TOKEN_REFUSED, "incorrect token");
  return false;
}

// Whether the account row exists; nullopt when the query failed.
std::optional<bool> query_user_exists(const std::string& user_id, PGconn* conn) {
  static const std::string sql = "SELECT EXISTS (SELECT 1 FROM tbl_employee WHERE user_id = $1);";
  pgBind statement(conn);
  statement.bind(user_id);
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1) {
    SPDLOG_CRITICAL("e1b7a4f0_6d2c_4a59_8f31_c9d04e7b2a86:Failed to query data from tbl_employee->{}",
                    statement.getErrMsg());
    return std::nullopt;
  }
  return statement.get<bool>(0, 0);
}

bool password_matches(const pgBind& statement, int column, const std::string& password) {
  if (statement.getIsNull(0, column)) return false;
  const std::string hash = statement.get<std::string>(0, column);
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

// Answers a request whose account-name check could not be made or failed.
bool user_exists_or_refuse(void* request_socket, px_bufferPool* pool, px_operation_type op,
                           const std::string& user_id, PGconn* conn, bool must_exist) {
  const std::optional<bool> exists = conn ? query_user_exists(user_id, conn) : std::nullopt;
  if (!exists) {
    send_status(request_socket, pool, op, DATABASE_FAILED,
                "4b6ac275_e28e_4795_ad6d_8375b91eb3ad:Failed to query data from tbl_employee");
    return false;
  }
  if (*exists == must_exist) return true;
  if (must_exist) {
    send_status(request_socket, pool, op, NAME_NOT_FOUND, "Username not found");
  } else {
    send_status(request_socket, pool, op, NAME_TAKEN,
                "dead0b88_89ff_4ec3_8a94_14f111f85979:The user name already exists");
  }
  return false;
}

}  // namespace

bool isUserNameExist(const std::string& user_id, PGconn* conn) {
  return query_user_exists(user_id, conn).value_or(false);
}

bool verifyPassword(const std::string& user_id, const std::string& password, PGconn* conn) {
  static const std::string sql = "select password_hash from tbl_employee where user_id=$1";
  pgBind statement(conn);
  statement.bind(user_id);
  if (statement.execute(sql) != PQErrorCode::OK || statement.getResNrow() < 1) return false;
  return password_matches(statement, 0, password);
}

void crqw_login(void* session_socket, void* request_socket, px_bufferPool* pool, px_tenantConfig* config) {
  mx_CRQW_login request;
  decode(pool, request);
  if (!config->checkTenantID(request.tenant_id)) {
    send_status(request_socket, pool, request.op, TENANT_UNKNOWN, "The tenant id is not exist");
    return;
  }
  PGconn* conn = config->getPGConn(request.tenant_id);
  if (!user_exists_or_refuse(request_socket, pool, request.op, request.user_id, conn, true)) return;

  static const std::string sql =
      "select password_hash,account_status,role from tbl_employee where user_id=$1";
  pgBind statement(conn);
  statement.bind(request.user_id);
  if (statement.execute(sql) != PQErrorCode::OK) {
    SPDLOG_CRITICAL("71c3561f_f0fe_4aaa_8c6a_d257ffe5bae4:Failed to query data from tbl_employee->{}",
                    statement.getErrMsg());
    send_status(request_socket, pool, request.op, DATABASE_FAILED,
                "4b6ac275_e28e_4795_ad6d_8375b91eb3ad:Failed to query data from tbl_employee");
    return;
  }
  if (statement.getResNrow() < 1) {  // removed since the existence check
    send_status(request_socket, pool, request.op, NAME_NOT_FOUND, "Username not found");
    return;
  }
  if (!password_matches(statement, 0, request.password)) {
    send_status(request_socket, pool, request.op, CREDENTIALS_REFUSED,
                "19da0fcd_f6db_476f_94ee_f2d77500883e:user password is incorrect");
    return;
  }
  if (!statement.get<bool>(0, 1)) {
    send_status(request_socket, pool, request.op, CREDENTIALS_REFUSED,
                "2ce6104f_03a0_4a45_94c5_9e29ac2b8d68:The account has been disabled");
    return;
  }
  const std::int64_t role = statement.get<std::int64_t>(0, 2);

  auto session = work_session::log_in(session_socket, request.tenant_id, request.user_id, role);
  if (!session) {
    send_status(request_socket, pool, request.op, DATABASE_FAILED,
                "a3f9c2d4_71e8_4b05_86ad_0e5b9f14c7d2:Failed to open the login session");
    return;
  }
  mx_WRPC_login reply;
  reply.token = session->token;
  reply.user_id = session->user_name;
  reply.role = px_role(role);
  msg::sendReply(*pool, request_socket, reply, request.op);
}

void crqw_logout(void* session_socket, void* request_socket, px_bufferPool* pool, px_tenantConfig*) {
  mx_CRQW_logoff request;
  decode(pool, request);
  if (!verify_or_refuse(session_socket, request_socket, pool, request)) return;
  auto ended = work_session::log_out(session_socket, request.token.sessionId);
  if (!ended || !ended->result) {
    send_status(request_socket, pool, request.op, DATABASE_FAILED,
                "c7d20e95_3b6a_4f18_9e42_d1a85b07f3c6:Failed to end the login session");
    return;
  }
  send_status(request_socket, pool, request.op, SUCCESS, "Password verification succeeded");
}

void crqw_create_new_account(void* session_socket, void* request_socket, px_bufferPool* pool,
                             px_tenantConfig* config) {
  mx_CRQW_create_new_account request;
  const bool decoded = decode(pool, request);
  if (!verify_or_refuse(session_socket, request_socket, pool, request)) return;
  if (!px_role(request.token.role).has_role(px_user_role::ADMINISTRATOR)) {
    send_status(request_socket, pool, request.op, NO_RIGHT, "You have no right to perform this operation");
    return;
  }
  // An account is made only from a name and password that both decoded.
  if (!decoded) {
    send_status(request_socket, pool, request.op, FAILED, decode_failed_text);
    return;
  }
  // A short request keeps empty members; no account is made without a name
  // or with an empty password.
  if (request.user_id.empty() || request.password.empty()) {
    send_status(request_socket, pool, request.op, FAILED, empty_account_text);
    return;
  }
  PGconn* conn = config->getPGConn(request.token.tenantId);
  if (!user_exists_or_refuse(request_socket, pool, request.op, request.user_id, conn, false)) return;

  char hash[crypto_pwhash_STRBYTES] = {};
  if (crypto_pwhash_str(hash, request.password.data(), request.password.size(), hash_ops_limit,
                        hash_mem_limit) != 0) {
    SPDLOG_ERROR("failed to hash password");
    send_status(request_socket, pool, request.op, FAILED,
                "0f4e8b27_95c3_4d6a_b1e0_6a2d73c5e981:Failed to hash password");
    return;
  }

  // The new account gets the table's default role; its display name starts
  // as the account name and its position empty.
  static const std::string sql =
      "insert into tbl_employee(user_id,password_hash,name,position)values($1, $2, $3, $4)";
  pgBind statement(conn);
  statement.bind(request.user_id);
  statement.bind(std::string_view(hash));
  statement.bind(request.user_id);
  statement.bind(std::string_view());
  const PQErrorCode result = statement.execute(sql);
  if (result == PQErrorCode::OK) {
    send_status(request_socket, pool, request.op, SUCCESS, "Success to create an account");
  } else if (result == PQErrorCode::UNIQUE_VIOLATION) {
    SPDLOG_ERROR("1296fc16_ee27_4570_8717_9890091a818d:The user name already exists{}",
                 statement.getErrMsg());
    send_status(request_socket, pool, request.op, NAME_TAKEN,
                "fc98ae9c_69da_411b_b170_4013fa039a77:The user name already exists");
  } else {
    SPDLOG_ERROR("3c187db2_49d1_4cd4_a8f3_de8ba610ae9c:Failed to execute SQL statement{}",
                 statement.getErrMsg());
    send_status(request_socket, pool, request.op, DATABASE_FAILED,
                "4bbc7f5b_14d5_4979_8277_72e37e13b645:Failed to execute SQL statement");
  }
}

}  // namespace work_acount
