/*
 * Runs server request handlers against a real session thread, real ZeroMQ sockets and a scratch
 * PostgreSQL database, all inside the test's own process. A template database is built under a
 * server-wide lock, and the harness asks for its scratch database from that template. The
 * constructor then writes a settings file, loads it and starts the sockets. A call sends a
 * request, runs the handler on the same thread and reads back the reply frames. Teardown goes in a
 * fixed order, because the session thread must end and the connections must close before the
 * database goes.
 */
#include "tests/support/handler_harness.h"

#include <stdlib.h>
#include <zmq.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "common/px_str.h"
#include "console/schema/dv_db_init.h"
#include "console/schema/embedded_sql.h"
#include "server/runtime/px_session_worker.h"
#include "server/runtime/px_work_entry.h"
#include "server/runtime/px_work_session.h"

namespace quorvex_test {
namespace {

// A variable that is set but empty counts as unset, so PGUSER="" still yields the fallback
// "postgres".
std::string env_or(const char* key, const char* fallback) {
  const char* v = std::getenv(key);
  return (v && *v) ? std::string(v) : std::string(fallback);
}

using conn_ptr = std::unique_ptr<PGconn, decltype(&PQfinish)>;

// Empty host, port or password values make libpq use its own defaults. The connection goes to the
// "postgres" database because the template may not exist yet, and a database cannot be dropped
// from a connection to itself.
conn_ptr connect_admin() {
  const std::string host = env_or("PGHOST", ""), port = env_or("PGPORT", "");
  const std::string user = env_or("PGUSER", "postgres"), pw = env_or("PGPASSWORD", "");
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* vals[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), "postgres", "5", nullptr};
  conn_ptr conn(PQconnectdbParams(keys, vals, 0), &PQfinish);
  if (PQstatus(conn.get()) != CONNECTION_OK)
    throw std::runtime_error(std::string("test server unreachable: ") + PQerrorMessage(conn.get()));
  return conn;
}

// Returns an empty string for a failure, no rows, or a NULL cell alike; only `error` tells them
// apart. It is written on failure alone, so the caller must pass it in empty.
std::string first_cell(PGconn* conn, const std::string& sql, std::string* error = nullptr) {
  PGresult* r = PQexec(conn, sql.c_str());
  std::string value;
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    if (error != nullptr) *error = PQresultErrorMessage(r);
  } else if (st == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0 && !PQgetisnull(r, 0, 0)) {
    value = PQgetvalue(r, 0, 0);
  }
  PQclear(r);
  return value;
}

// The tenant role of the harness: not a superuser, so that a test can revoke
// a privilege and see the handler's database failure.
constexpr const char* k_tenant_role = "qv_harness_tenant";

// Roles belong to the whole server, not to one database, so the role may be there from an earlier
// run. Call it with the advisory lock held, or two processes could both find it absent and both
// try to create it.
void ensure_tenant_role(PGconn* admin) {
  if (first_cell(admin, std::string("SELECT 1 FROM pg_roles WHERE rolname = '") + k_tenant_role + "'") == "1")
    return;
  const std::string password = env_or("PGPASSWORD", "");
  char* literal = PQescapeLiteral(admin, password.c_str(), password.size());
  std::string error;
  // The error is collected, not thrown at once, so that the escaped literal is freed first.
  // PQescapeLiteral adds the surrounding quotes itself.
  first_cell(admin, std::string("CREATE ROLE ") + k_tenant_role + " LOGIN PASSWORD " + literal, &error);
  PQfreemem(literal);
  if (!error.empty()) throw std::runtime_error("cannot create the harness role: " + error);
}

// Needs its own connection, since GRANT reaches only the tables of the current database. ALL
// TABLES covers just those that exist at that moment, so the schema must be in place before this
// runs.
void grant_tenant_role(const std::string& database) {
  const std::string host = env_or("PGHOST", ""), port = env_or("PGPORT", "");
  const std::string user = env_or("PGUSER", "postgres"), pw = env_or("PGPASSWORD", "");
  const char* keys[] = {"host", "port", "user", "password", "dbname", "connect_timeout", nullptr};
  const char* vals[] = {host.c_str(), port.c_str(), user.c_str(), pw.c_str(), database.c_str(), "5", nullptr};
  conn_ptr conn(PQconnectdbParams(keys, vals, 0), &PQfinish);
  std::string error;
  first_cell(conn.get(),
             std::string("GRANT ALL ON ALL TABLES IN SCHEMA public TO ") + k_tenant_role +
                 "; GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + k_tenant_role,
             &error);
  if (!error.empty()) throw std::runtime_error("cannot grant the harness role: " + error);
}

// Makes the template database `name` (the schema and its seed accounts)
// unless a finished one exists; serialised between processes by an advisory
// lock of the server.
void make_template(const std::string& name) {
  // The lock belongs to this session: the server releases it when the connection closes, so a
  // process that dies here does not block the others. Those waiting find the finished template
  // once they get it.
  conn_ptr admin = connect_admin();
  first_cell(admin.get(), "SELECT pg_advisory_lock(724519)");
  try {
    ensure_tenant_role(admin.get());
  } catch (...) {
    first_cell(admin.get(), "SELECT pg_advisory_unlock(724519)");
    throw;
  }
  // The template flag is set as the very last step, so it doubles as the mark of completion. A
  // missing database gives an empty string and a half-built one gives "f"; both lead to a rebuild.
  const bool ready =
      first_cell(admin.get(), "SELECT datistemplate FROM pg_database WHERE datname = '" + name + "'") == "t";
  if (!ready) {
    // Clears what an interrupted build left behind; FORCE ends sessions still connected to it.
    first_cell(admin.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    std::string error;
    // template0 carries no local additions and allows an encoding other than the server's default.
    first_cell(admin.get(), "CREATE DATABASE " + name + " TEMPLATE template0 ENCODING 'UTF8'", &error);
    if (error.empty()) {
      dv_schema::db_connection_values values{
          env_or("PGHOST", ""),         env_or("PGPORT", ""),     name,
          env_or("PGUSER", "postgres"), env_or("PGPASSWORD", ""), "disable"};
      const std::string hash = dv_schema::hash_password("harness seed password");
      const auto outcome = dv_schema::init_database(values, dv_schema::seed_hash_lookup::from_text(hash));
      if (outcome.status != dv_schema::db_init_status::created)
        error = "schema initialisation failed: " + outcome.detail;
      else
        try {
          // A throw is turned into `error` here, so that the unlock below is reached on this path
          // too.
          grant_tenant_role(name);
        } catch (const std::exception& e) {
          error = e.what();
        }
    }
    // Must stay last: flagging the database earlier would let other processes take an unfinished
    // schema for a ready one.
    if (error.empty()) first_cell(admin.get(), "ALTER DATABASE " + name + " IS_TEMPLATE true", &error);
    if (!error.empty()) {
      first_cell(admin.get(), "SELECT pg_advisory_unlock(724519)");
      throw std::runtime_error("template database " + name + ": " + error);
    }
  }
  first_cell(admin.get(), "SELECT pg_advisory_unlock(724519)");
}

// mkdtemp replaces the six X in place and creates the folder, so the name is already reserved when
// it returns.
std::string unique_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv_harness_XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

// Returns an empty name when PGHOST or PGPORT is unset, which tells the harness to set nothing up.
// Otherwise the template is made once per process; if that throws, the static stays uninitialised
// and the next call tries again.
std::string initialised_template() {
  if (env_or("PGHOST", "").empty() || env_or("PGPORT", "").empty()) return {};
  static const std::string name = [] {
    // The name follows the schema text, so an edited schema gets a new template instead of reusing
    // a stale one. The remainder keeps it short: a hash of 2000000015 gives "qvt_template_1".
    const std::size_t schema_key = std::hash<std::string_view>{}(embedded_sql::INIT_DATABASE_SQL);
    std::string n = "qvt_template_" + std::to_string(schema_key % 1000000007u);
    make_template(n);
    return n;
  }();
  return name;
}

worker_sockets::worker_sockets(const char* address) {
  session_running_.store(true);
  std::promise<void> ready;
  auto started = ready.get_future();
  // The promise moves into the lambda, which must be mutable to hand out a pointer to it. It lives
  // there for as long as serve runs.
  session_ = std::thread([this, ready = std::move(ready)]() mutable {
    px_session_thread_setup setup;
    setup.ready = &ready;
    session_holder::serve(ctx_.get(), session_running_, std::move(setup));
  });
  // Blocks until the session thread reports ready, so no socket below asks before it can be
  // served.
  started.get();
  rep_ = std::make_unique<px_zmqRepSocket>(ctx_.get(), address, false, "");
  rep_->launch();
  req_ = std::make_unique<px_zmqReqSocket>(ctx_.get(), address, "");
  req_->launch();
  session_socket_ = std::make_unique<px_zmqReqSocket>(ctx_.get(), px_str::session_addr, "");
  session_socket_->launch();
}

worker_sockets::~worker_sockets() {
  req_.reset();
  rep_.reset();
  // The flag is cleared before the wake-up; the other way round, the thread could answer, still
  // see true and go back to waiting.
  session_running_.store(false);
  wakeSessionThread();
  session_socket_.reset();
  session_.join();
}

// The thread waits in a receive with a time-out of its own: one null question
// on a fresh socket (the worker's may be mid-question after a failed test)
// makes it answer at once and then see its flag.
void worker_sockets::wakeSessionThread() noexcept {
  try {
    px_zmqReqSocket asker(ctx_.get(), px_str::session_addr, "");
    // Without linger, an undelivered question cannot hold up the closing of the context. The
    // receive time-out bounds the wait, so the destructor does not hang on a thread that gives no
    // answer.
    const int no_linger = 0, wait_ms = session_holder::timeout_ms;
    zmq_setsockopt(asker.get(), ZMQ_LINGER, &no_linger, sizeof no_linger);
    zmq_setsockopt(asker.get(), ZMQ_RCVTIMEO, &wait_ms, sizeof wait_ms);
    asker.launch();
    if (!session_holder::sendMsg(asker.get(), nullptr)) return;
    zmq_msg_t answer;
    zmq_msg_init(&answer);
    zmq_msg_recv(&answer, asker.get(), 0);
    zmq_msg_close(&answer);
  } catch (const std::exception&) {
    // The thread then ends at its receive time-out.
  }
}

// Blocks until a reply arrives, then takes all its frames, since a REQ socket may not send again
// before the whole reply is read. The bytes are copied because closing the message frees them.
std::vector<std::string> worker_sockets::replies() const {
  std::vector<std::string> frames;
  int more = 1;
  while (more) {
    zmq_msg_t msg;
    zmq_msg_init(&msg);
    zmq_msg_recv(&msg, req_->get(), 0);
    frames.emplace_back(static_cast<const char*>(zmq_msg_data(&msg)), zmq_msg_size(&msg));
    more = zmq_msg_more(&msg);
    zmq_msg_close(&msg);
  }
  return frames;
}

// Without a test server it stops early, leaving database, settings and sockets null, so such a
// harness can run no handler. Log capture starts first and thus covers the setup as well.
handler_harness::handler_harness() : logs_(std::make_unique<log_capture>("%L [%s:%#] %v")) {
  const std::string template_name = initialised_template();
  if (template_name.empty()) return;
  database_ = std::make_unique<scratch_database>(template_name);

  folder_ = unique_folder();
  std::filesystem::create_directories(folder_ / "store");
  const nlohmann::json settings = {
      {"work_port", 7000},
      {"thread_count", 1},
      {"tenant", nlohmann::json::array({{{"tenant_name", "harness"},
                                         {"tenant_id", tenant_id},
                                         {"file_path", (folder_ / "store").string()},
                                         {"max_upload_file_size", 1048576},
                                         {"max_single_upload_size", 512},
                                         {"chunk_size", 256},
                                         {"database_host", database_->host()},
                                         {"database_port", database_->port()},
                                         {"database_name", database_->name()},
                                         {"database_user_name", k_tenant_role},
                                         {"database_user_password", database_->password()},
                                         {"database_ssl_mode", "disable"}}})}};
  const std::filesystem::path settings_file = folder_ / "server_setting.json";
  std::ofstream(settings_file) << settings.dump(4);
  config_ = std::make_unique<px_tenantConfig>(settings_file.string());
  PQclear(PQexec(tenantConnection(), (std::string("SET TIME ZONE '") + time_zone + "'").c_str()));

  sockets_ = std::make_unique<worker_sockets>("inproc://handler_harness");
  pool_ = std::make_unique<px_bufferPool>();
  file_pool_ = std::make_unique<px_fileSendBufferPool>();

  fixture_ = database_->connect();
  // Silences server notices, which libpq would otherwise print to stderr.
  PQsetNoticeProcessor(
      fixture_, [](void*, const char*) {}, nullptr);
  PQclear(PQexec(fixture_, (std::string("SET TIME ZONE '") + time_zone + "'").c_str()));
}

handler_harness::~handler_harness() {
  if (fixture_ != nullptr) PQfinish(fixture_);
  sockets_.reset();
  pool_.reset();
  file_pool_.reset();
  config_.reset();  // closes the tenant connection before the copy is dropped
  database_.reset();
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

// A refused login is recorded as a test failure and yields a default token, so the test goes on
// instead of dereferencing an empty reply.
px_token handler_harness::login(const std::string& user_id, std::int64_t role, std::uint64_t tenant) {
  auto reply = work_session::log_in(sockets_->session(), tenant, user_id, role);
  EXPECT_TRUE(reply) << "the session thread opened no session";
  return reply ? reply->token : px_token{};
}

// An empty body sends the header alone as a single frame; with the body "abc" the header goes out
// marked as having more, followed by a 3-byte frame.
std::vector<std::string> handler_harness::call(const px_any_handler& handler, const std::string& header,
                                               const std::string& body) {
  zmq_send(sockets_->req(), header.data(), header.size(), body.empty() ? 0 : ZMQ_SNDMORE);
  if (!body.empty()) zmq_send(sockets_->req(), body.data(), body.size(), 0);
  EXPECT_TRUE(pool_->recvMsg(sockets_->rep()));
  const px_worker worker{sockets_->session(), sockets_->rep(), pool_.get(), config_.get(), file_pool_.get()};
  invokeHandler(handler, worker);
  // A handler that sent nothing would leave replies() waiting forever and the socket pair out of
  // step, so a default status is sent in its place after the failure is noted.
  if (px_awaitsReply(sockets_->rep())) {
    ADD_FAILURE() << "the handler left the request unanswered";
    mx_executeInfo none;
    pool_->sendMsg(sockets_->rep(), none, 0);
  }
  return sockets_->replies();
}

mx_executeInfo handler_harness::callStatus(const px_any_handler& handler, const std::string& header) {
  const std::vector<std::string> frames = call(handler, header);
  EXPECT_EQ(frames.size(), 1u);
  try {
    return status_of(frames.at(0));
  } catch (const std::exception& e) {
    ADD_FAILURE() << "not a status reply: " << e.what();
    return {};
  }
}

// For statements that must succeed: an error fails the test and shows the SQL. Use tryExec where
// the failure itself is what the test examines.
std::string handler_harness::exec(const std::string& sql) {
  std::string error;
  const std::string value = first_cell(fixture_, sql, &error);
  EXPECT_TRUE(error.empty()) << sql << "\n" << error;
  return value;
}

// An empty result means the statement succeeded; any value it selected is dropped.
std::string handler_harness::tryExec(const std::string& sql) {
  std::string error;
  first_cell(fixture_, sql, &error);
  return error;
}

PGconn* handler_harness::tenantConnection() const { return config_->getPGConn(tenant_id); }

// Matches `text` as a plain substring, case-sensitive, and keeps the order of the log.
std::vector<std::string> handler_harness::logLines(const std::string& text) const {
  std::vector<std::string> found;
  for (const std::string& line : logs_->lines())
    if (line.find(text) != std::string::npos) found.push_back(line);
  return found;
}

}  // namespace quorvex_test
