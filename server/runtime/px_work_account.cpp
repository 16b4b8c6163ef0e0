/*
 * Serves login, logoff and account creation on a worker thread. Each handler gives px_serve a set
 * of frame options and a body that ends in a reply, a status or a failure taken from the px_site
 * constants. Login and creation query tbl_employee on this thread, while sessions are opened and
 * ended through session_socket, so logoff needs no database connection. The lookup helpers return
 * px_result or px_done, which lets a body pass on a database failure instead of reading it as a
 * missing account. Passwords sit in the received frame and in the decoded request, and scope
 * guards wipe both.
 */
#include "server/runtime/px_work_account.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <string_view>

#include "server/core/pgBind.h"
#include "server/core/px_bufferPool.h"
#include "server/core/px_role.h"
#include "server/protocol/px_account_messages.h"
#include "server/runtime/px_password.h"
#include "server/runtime/px_request_frame.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_tenantConfig.h"
#include "server/runtime/px_work_session.h"

namespace work_acount {
namespace {

constexpr std::string_view k_employee_failed_text =
    "4b6ac275_e28e_4795_ad6d_8375b91eb3ad:Failed to query data from tbl_employee";

// The existence test of an account name, shared by login and creation, and
// the password check of verifyPassword.
struct px_account_lookup {
  // EXISTS yields one row whether or not the account is there, so an unknown name arrives as false
  // in that row and an empty result counts as a failure.
  static constexpr std::string_view sql = "SELECT EXISTS (SELECT 1 FROM tbl_employee WHERE user_id = $1);";
  // The statement failed
  static constexpr px_site failed{
      "e1b7a4f0_6d2c_4a59_8f31_c9d04e7b2a86:Failed to query data from tbl_employee->{}",
      k_employee_failed_text, px_result_code::DATABASE_FAILED};
  // The tenant has no connection
  static constexpr px_site no_connection{{}, k_employee_failed_text, px_result_code::DATABASE_FAILED};
  static constexpr std::string_view password_sql = "select password_hash from tbl_employee where user_id=$1";
};

struct px_login_texts {
  // crqw_login reads these columns by position: 0 is the hash, 1 the status, 2 the role. A change
  // to the list must be matched there.
  static constexpr std::string_view sql =
      "select password_hash,account_status,role from tbl_employee where user_id=$1";
  static constexpr px_site tenant_unknown{{}, "The tenant id is not exist", px_result_code::TENANT_UNKNOWN};
  static constexpr px_site name_not_found{{}, "Username not found", px_result_code::NAME_NOT_FOUND};
  static constexpr px_site row_failed{
      "71c3561f_f0fe_4aaa_8c6a_d257ffe5bae4:Failed to query data from tbl_employee->{}",
      k_employee_failed_text, px_result_code::DATABASE_FAILED};
  // {} = the account name
  static constexpr px_site verify_failed{
      "6e0b2f94_3a7c_4d15_b8e2_c59a1d07f4b3:Failed to verify the password of account {}",
      "2d8c5a17_f40e_4b93_a6c1_7e25b9d0f3a8:The password could not be verified",
      px_result_code::DATABASE_FAILED};
  static constexpr px_site wrong_password{{},
                                          "19da0fcd_f6db_476f_94ee_f2d77500883e:user password is incorrect",
                                          px_result_code::CREDENTIALS_REFUSED};
  static constexpr px_site disabled{{},
                                    "2ce6104f_03a0_4a45_94c5_9e29ac2b8d68:The account has been disabled",
                                    px_result_code::CREDENTIALS_REFUSED};
  static constexpr px_site no_session{{},
                                      "a3f9c2d4_71e8_4b05_86ad_0e5b9f14c7d2:Failed to open the login session",
                                      px_result_code::DATABASE_FAILED};
};

struct px_logout_sites {
  static constexpr px_site no_answer{{},
                                     "c7d20e95_3b6a_4f18_9e42_d1a85b07f3c6:Failed to end the login session",
                                     px_result_code::DATABASE_FAILED};
  static constexpr px_site token_refused{{}, "incorrect token", px_result_code::TOKEN_REFUSED};
  static constexpr px_site ended{{}, "Password verification succeeded", px_result_code::SUCCESS};
};

// The new account gets the table's default role; its display name starts as
// the account name and its position empty.
struct px_create_account_texts {
  // The binds in crqw_create_new_account follow $1 to $4 in this order, so the account name is
  // bound twice, for user_id and for name.
  static constexpr std::string_view sql =
      "insert into tbl_employee(user_id,password_hash,name,position)values($1, $2, $3, $4)";
  static constexpr px_site undecoded{
      {}, "5d0a73e2_4c1b_4f86_9e57_b2c86d1f0a39:Failed to decode the request", px_result_code::FAILED};
  static constexpr px_site empty{
      {},
      "8b3e61d4_2f7a_4c95_a0d8_5e19c7b24f63:The account name and the password must not be empty",
      px_result_code::FAILED};
  static constexpr px_site control_character{
      {},
      "a61f3c08_9d2e_4b57_8c14_e0b7d52a9f36:The account name must not contain control characters",
      px_result_code::FAILED};
  static constexpr px_site name_taken{
      {}, "dead0b88_89ff_4ec3_8a94_14f111f85979:The user name already exists", px_result_code::NAME_TAKEN};
  static constexpr px_site hash_failed{"failed to hash password",
                                       "0f4e8b27_95c3_4d6a_b1e0_6a2d73c5e981:Failed to hash password",
                                       px_result_code::FAILED, spdlog::level::err};
  static constexpr px_site created{{}, "Success to create an account", px_result_code::SUCCESS};
  // {} = the database's message
  static constexpr px_site taken_meanwhile{
      "1296fc16_ee27_4570_8717_9890091a818d:The user name already exists{}",
      "fc98ae9c_69da_411b_b170_4013fa039a77:The user name already exists", px_result_code::NAME_TAKEN,
      spdlog::level::err};
  // {} = the database's message
  static constexpr px_site insert_failed{
      "3c187db2_49d1_4cd4_a8f3_de8ba610ae9c:Failed to execute SQL statement{}",
      "4bbc7f5b_14d5_4979_8277_72e37e13b645:Failed to execute SQL statement", px_result_code::DATABASE_FAILED,
      spdlog::level::err};
};

// Login names its tenant itself and has no session yet.
constexpr px_frame_options k_login_frame{.verify_token = false, .connection = false};
// Logoff checks its token and ends the session in one step of the session
// thread, so two logoffs of one token cannot both succeed.
constexpr px_frame_options k_logout_frame{.verify_token = false, .connection = false};
constexpr px_frame_options k_create_account_frame{.right = px_right::administer,
                                                  .no_connection = &px_account_lookup::no_connection};

// C0 controls, DEL, and C1 controls (U+0080 to U+009F, 0xC2 0x80-0x9F in
// UTF-8); a line break in a name would forge log lines.
bool has_control_character(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Plain char may be signed, and then a UTF-8 byte such as 0xc3 would be negative and count as
    // below 0x20; the cast prevents that.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0085 is 0xc2 0x85 and is refused, while the pound sign, 0xc2 0xa3, passes because its
    // second byte lies above 0x9f. The length test keeps a trailing 0xc2 from causing a read past
    // the end.
    if (c == 0xc2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// Whether the account row exists.
px_result<bool> userExists(const std::string& user_id, PGconn* conn) {
  if (conn == nullptr) return px_failed(px_account_lookup::no_connection);
  pgBind statement(conn);
  statement.bind(user_id);
  // The row count is looked at only after a successful execute. A failed statement and an empty
  // result both become a failure, not a false, so a caller can't mistake an outage for a free
  // name.
  if (statement.execute(px_account_lookup::sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return px_failed(px_account_lookup::failed, statement.getErrMsg());
  return statement.get<bool>(0, 0);
}

// Done when the account's existence is `expected`; `otherwise` when it is not.
px_done requireExistence(const std::string& user_id, PGconn* conn, bool expected, const px_site& otherwise) {
  // Login expects true and passes name_not_found, creation expects false and passes name_taken. A
  // failed query is handed on as its own failure first, so `otherwise` is used only when the
  // database did answer.
  const px_result<bool> exists = userExists(user_id, conn);
  if (!exists) return exists.failure();
  if (*exists != expected) return px_failed(otherwise);
  return {};
}

// Row 0 must exist; both callers check getResNrow first. A NULL hash counts as a mismatch without
// reaching px_verify_password, so an account with no stored hash can't log in.
px_password_verdict check_password(const pgBind& statement, int column, const std::string& password) {
  if (statement.getIsNull(0, column)) return px_password_verdict::mismatch;
  return px_verify_password(statement.get<std::string>(0, column), password);
}

// Wipes the frame a password came in when the handler returns, whether or
// not its body ran (a refused token).
class header_wiper {
 public:
  explicit header_wiper(px_bufferPool* pool) : pool_(pool) {}
  // The pool is borrowed and must outlive the guard. Handlers declare the guard before they call
  // px_serve, so the frame stays intact while px_serve works on it and is wiped afterwards.
  ~header_wiper() { pool_->wipeHeader(); }
  header_wiper(const header_wiper&) = delete;
  header_wiper& operator=(const header_wiper&) = delete;

 private:
  px_bufferPool* pool_;
};

// Wipes the request's decoded password when the body is done with it.
class password_wiper {
 public:
  // Keeps a reference, not a copy, so the wipe reaches the string inside the request; that string
  // must outlive the guard.
  explicit password_wiper(std::string& password) : password_(password) {}
  ~password_wiper() { px_wipe(password_); }
  password_wiper(const password_wiper&) = delete;
  password_wiper& operator=(const password_wiper&) = delete;

 private:
  std::string& password_;
};

constexpr px_handler_entry k_rows[] = {
    {code(px_operation_type::CRQW_LOGIN), &crqw_login},
    {code(px_operation_type::CRQW_LOGOFF), &crqw_logout},
    {code(px_operation_type::CRQW_CREATE_NEW_ACCOUNT), &crqw_create_new_account},
};

}  // namespace

bool isUserNameExist(const std::string& user_id, PGconn* conn) {
  const px_result<bool> exists = userExists(user_id, conn);
  return exists && *exists;
}

// Folds a failed query, an unknown account, a NULL hash and a failed verification into false.
// crqw_login runs its own query because it also needs the status and role and answers a failed
// verification differently from a wrong password.
bool verifyPassword(const std::string& user_id, const std::string& password, PGconn* conn) {
  pgBind statement(conn);
  statement.bind(user_id);
  if (statement.execute(px_account_lookup::password_sql) != PQErrorCode::OK || statement.getResNrow() < 1)
    return false;
  return check_password(statement, 0, password) == px_password_verdict::match;
}

std::span<const px_handler_entry> handlerRows() { return k_rows; }

void crqw_login(void* session_socket, void* request_socket, px_bufferPool* pool,
                const px_tenantConfig* config) {
  const header_wiper wipe_frame(pool);
  px_serve<mx_CRQW_login>({session_socket, request_socket, pool, config}, k_login_frame, [&](auto& call) {
    // Built before the first return in the body, so each refusal below also wipes the password.
    const password_wiper wiper(call.request.password);
    const mx_CRQW_login& request = call.request;
    if (!config->checkTenantID(request.tenant_id)) return call.fail(px_login_texts::tenant_unknown);
    call.conn = config->getPGConn(request.tenant_id);
    // This also turns away a null connection, which userExists tests, before the pgBind below uses
    // it.
    const px_done known = requireExistence(request.user_id, call.conn, true, px_login_texts::name_not_found);
    if (!known) return call.fail(known.failure());

    pgBind statement(call.conn);
    statement.bind(request.user_id);
    if (statement.execute(px_login_texts::sql) != PQErrorCode::OK)
      return call.fail(px_login_texts::row_failed, statement.getErrMsg());
    // The account was removed since the existence check.
    if (statement.getResNrow() < 1) return call.fail(px_login_texts::name_not_found);
    // A failed verification is kept apart from a mismatch: the first is answered DATABASE_FAILED,
    // the second CREDENTIALS_REFUSED, so a password isn't reported as wrong when the check itself
    // broke down.
    const px_password_verdict verdict = check_password(statement, 0, request.password);
    if (verdict == px_password_verdict::failed)
      return call.fail(px_login_texts::verify_failed, request.user_id);
    if (verdict == px_password_verdict::mismatch) return call.fail(px_login_texts::wrong_password);
    // Tested after the password, so a caller with a wrong password gets wrong_password even when
    // the account is disabled.
    if (!statement.get<bool>(0, 1)) return call.fail(px_login_texts::disabled);
    const std::int64_t role = statement.get<std::int64_t>(0, 2);

    // The session is asked for last, once the checks above have passed, so a login they refuse
    // opens none. An empty result fails the login although the password matched.
    auto session = work_session::log_in(session_socket, request.tenant_id, request.user_id, role);
    if (!session) return call.fail(px_login_texts::no_session);
    mx_WRPC_login reply;
    reply.token = session->token;
    reply.user_id = session->user_name;
    reply.role = px_role(role);
    return call.reply(reply);
  });
}

void crqw_logout(void* session_socket, void* request_socket, px_bufferPool* pool,
                 const px_tenantConfig* config) {
  px_serve<mx_CRQW_logoff>({session_socket, request_socket, pool, config}, k_logout_frame, [&](auto& call) {
    auto ended = work_session::end_session(session_socket, call.request.token);
    // There are two levels of outcome: an empty `ended` means no answer was obtained, while an
    // answer whose result is false means the token was not accepted. Success is reported only past
    // both tests.
    if (!ended) return call.fail(px_logout_sites::no_answer);
    if (!ended->result) return call.fail(px_logout_sites::token_refused);
    return call.status(px_logout_sites::ended.code, px_logout_sites::ended.reply);
  });
}

void crqw_create_new_account(void* session_socket, void* request_socket, px_bufferPool* pool,
                             const px_tenantConfig* config) {
  const header_wiper wipe_frame(pool);
  px_serve<mx_CRQW_create_new_account>(
      {session_socket, request_socket, pool, config}, k_create_account_frame, [&](auto& call) {
        const password_wiper wiper(call.request.password);
        const mx_CRQW_create_new_account& request = call.request;
        // An account is made only from a name and password that both decoded
        // (answered with this operation's own text, not the frame's).
        if (!call.decoded_whole) return call.fail(px_create_account_texts::undecoded);
        // A short request keeps empty members; no account is made without a
        // name or with an empty password.
        if (request.user_id.empty() || request.password.empty())
          return call.fail(px_create_account_texts::empty);
        // Runs before any query, so a refused name does not reach the database.
        if (has_control_character(request.user_id))
          return call.fail(px_create_account_texts::control_character);
        // Asked before hashing, so a taken name is answered without the cost of Argon2id. It
        // doesn't reserve the name: another request can still add it before the insert below.
        const px_done free =
            requireExistence(request.user_id, call.conn, false, px_create_account_texts::name_taken);
        if (!free) return call.fail(free.failure());

        const std::optional<std::string> hash = px_hash_password(request.password);
        if (!hash) return call.fail(px_create_account_texts::hash_failed);

        pgBind statement(call.conn);
        statement.bind(request.user_id);
        statement.bind(*hash);
        statement.bind(request.user_id);
        statement.bind(std::string_view());
        const PQErrorCode result = statement.execute(px_create_account_texts::sql);
        // The loser of two simultaneous creations of one name lands here. It gets NAME_TAKEN, the
        // same code as the check above, instead of the general database failure.
        if (result == PQErrorCode::UNIQUE_VIOLATION)
          return call.fail(px_create_account_texts::taken_meanwhile, statement.getErrMsg());
        if (result != PQErrorCode::OK)
          return call.fail(px_create_account_texts::insert_failed, statement.getErrMsg());
        return call.status(px_create_account_texts::created.code, px_create_account_texts::created.reply);
      });
}

}  // namespace work_acount
