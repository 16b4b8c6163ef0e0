/*
 * Creates the schema over libpq in a database where one of the probed tables is not found. The
 * overloads that connect hand the raw handle to the one taking a PGconn, which settles the status
 * in a fixed order: connection, table probe, seed hash, script. The helpers that run a piece
 * return an empty string for success and an error text otherwise, so the first non-empty text ends
 * the sequence.
 */
#include "console/schema/dv_db_init.h"

#include <cstring>
#include <iostream>
#include <stdexcept>

#include "console/schema/dv_init_script.h"
#include "console/schema/embedded_sql.h"

namespace dv_schema {
namespace {

constexpr const char* k_connect_timeout_seconds = "5";

struct pg_result_clearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using pg_result = std::unique_ptr<PGresult, pg_result_clearer>;

void discard_notice(void*, const char*) {}

pg_connection with_quiet_notices(pg_connection conn) {
  if (conn) PQsetNoticeProcessor(conn.get(), discard_notice, nullptr);
  return conn;
}

bool connected(PGconn* conn) { return conn != nullptr && PQstatus(conn) == CONNECTION_OK; }

// Sends one piece of the script; empty on success, else the database's message.
std::string run_piece(PGconn* conn, std::string_view sql) {
  // PQexec needs a terminating NUL, which a view into the script lacks; without the copy it would
  // read on into the following pieces.
  const std::string text(sql);
  // One call may carry many statements: the server stops at the first error and PQexec returns the
  // last result, so one status check covers the whole piece.
  pg_result r(PQexec(conn, text.c_str()));
  const auto st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  // A piece holding only blanks or comments answers PGRES_EMPTY_QUERY, which counts as success.
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return {};
  return r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn);
}

// PQexecParams accepts a single statement only, so the INSERT travels apart from its neighbours.
// Binding the hash keeps its '$' signs out of SQL parsing.
std::string run_seed_insert(PGconn* conn, std::string_view sql, const std::string& hash) {
  const std::string text(sql);
  const char* params[] = {hash.c_str()};
  pg_result r(PQexecParams(conn, text.c_str(), 1, nullptr, params, nullptr, nullptr, 0));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return {};
  return r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn);
}

// COMMIT of an aborted transaction answers "ROLLBACK" with an OK status, so
// only the tag "COMMIT" counts as success.
std::string run_commit(PGconn* conn, std::string_view sql) {
  const std::string text(sql);
  pg_result r(PQexec(conn, text.c_str()));
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK && std::strcmp(PQcmdStatus(r.get()), "COMMIT") == 0)
    return {};
  // The server reports no error in this case, so there is no message to pass on and a fixed text
  // is returned.
  if (r && PQresultStatus(r.get()) == PGRES_COMMAND_OK) return "the transaction was rolled back";
  return r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn);
}

// Runs the script piece by piece; empty on success, else why it stopped.
std::string run_script(PGconn* conn, const std::string& hash) {
  init_script_pieces pieces;
  try {
    // Splitting comes before BEGIN, so a script of the wrong shape is reported with nothing sent.
    pieces = split_init_script(embedded_sql::INIT_DATABASE_SQL);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  std::string error = run_piece(conn, pieces.begin);
  if (error.empty()) error = run_piece(conn, pieces.before_seed);
  if (error.empty()) error = run_seed_insert(conn, pieces.seed_insert, hash);
  if (error.empty()) error = run_piece(conn, pieces.after_seed);
  if (error.empty()) return run_commit(conn, pieces.commit);
  // The temporary owner frees the result at once. Its status is not examined, since error already
  // holds the first cause.
  pg_result(PQexec(conn, "ROLLBACK"));
  return error;
}

}  // namespace

pg_connection connect_database(const db_connection_values& v) {
  const char* keys[] = {
      "host", "port", "dbname", "user", "password", "client_encoding", "sslmode", "connect_timeout", nullptr};
  const char* values[] = {v.host.c_str(),
                          v.port.c_str(),
                          v.database_name.c_str(),
                          v.user_name.c_str(),
                          v.password.c_str(),
                          "utf8",
                          v.ssl_mode.c_str(),
                          k_connect_timeout_seconds,
                          nullptr};
  // The final 0 turns off expansion of dbname, so a typed name such as "host=x" stays a database
  // name and cannot change other settings.
  return with_quiet_notices(pg_connection(PQconnectdbParams(keys, values, 0)));
}

pg_connection connect_database_conninfo(std::string_view conninfo) {
  const std::string text(conninfo);
  // Later entries override earlier ones, so the string's own settings win.
  const char* keys[] = {"client_encoding", "connect_timeout", "dbname", nullptr};
  // The final 1 makes libpq expand dbname in place: "host=db connect_timeout=30" yields a time-out
  // of 30, not 5. Text that is neither a URI nor contains '=' is taken as a plain database name.
  const char* values[] = {"utf8", k_connect_timeout_seconds, text.c_str(), nullptr};
  return with_quiet_notices(pg_connection(PQconnectdbParams(keys, values, 1)));
}

bool check_table_exists(const char* sql, PGconn* conn) {
  if (conn == nullptr || sql == nullptr) return false;
  pg_result r(PQexec(conn, sql));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) return false;
  if (PQntuples(r.get()) != 1 || PQnfields(r.get()) < 1) return false;
  return std::strcmp(PQgetvalue(r.get(), 0, 0), "t") == 0;
}

bool schema_present(PGconn* conn) {
  static const char* const sql_A =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = "
      "'tbl_employee');";
  static const char* const sql_B =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = "
      "'tbl_material');";
  static const char* const sql_C =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = "
      "'tbl_material_log');";
  static const char* const sql_D =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = "
      "'tbl_document');";
  static const char* const sql_E =
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename = "
      "'tbl_document_file');";
  // Stops at the first probe that is not true; a probe query that fails counts the same as an
  // absent table.
  for (const char* probe : {sql_A, sql_B, sql_C, sql_D, sql_E})
    if (!check_table_exists(probe, conn)) return false;
  return true;
}

db_init_outcome init_database(PGconn* conn, const seed_hash_lookup& seed) {
  if (!connected(conn)) {
    return {db_init_status::connect_failed, conn ? PQerrorMessage(conn) : "out of memory"};
  }
  // Comes before the seed check, so a database that already has the tables needs no usable hash.
  if (schema_present(conn)) return {db_init_status::already_initialized, {}};
  // Checked again here: a lookup may have been filled in by hand.
  std::string error = seed.ok() ? check_seed_password_hash(seed.hash) : seed.error;
  if (error.empty()) {
    error = run_script(conn, seed.hash);
    if (error.empty()) return {db_init_status::created, {}};
  }
  std::cerr << "failed to init data base" << std::endl;
  return {db_init_status::failed, std::move(error)};
}

db_init_outcome init_database(const db_connection_values& values, const seed_hash_lookup& seed) {
  // The temporary connection lives until the end of the full expression, so the handle stays valid
  // during the call; the outcome owns its text and outlives the closing.
  return init_database(connect_database(values).get(), seed);
}

db_init_outcome init_database_conninfo(std::string_view conninfo, const seed_hash_lookup& seed) {
  return init_database(connect_database_conninfo(conninfo).get(), seed);
}

}  // namespace dv_schema
