// Initialisation of a tenant database with the embedded schema script
// (embedded_sql::INIT_DATABASE_SQL), independent of any screen.
//
// init_database connects, probes for five of the schema's tables and, when
// any is missing, runs the whole script in one transaction on one
// connection: BEGIN, the statements before the seed accounts, the seed
// INSERT with the initial password hash bound as $1, the remaining
// statements and COMMIT, stopping at the first failure. The database thus
// becomes initialised in one step or stays as it was.
//
// The outcome is a status whose value is the console's text key: 47 no
// connection, 7 already initialised (nothing run), 8 created, 9 failed. With
// status 9 (a failed script or a refused seed hash) the line
// "failed to init data base" goes to stderr.
//
// The functions keep no state; each call uses only the connection it opens
// or is given, so calls on different connections may run in parallel.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

#include "console/schema/dv_seed_hash.h"

namespace dv_schema {

enum class db_init_status : unsigned {
  connect_failed = 47,      // "Unable to connect to the database"
  already_initialized = 7,  // "Skipped:already initialized."
  created = 8,              // "Database initialized successfully."
  failed = 9,               // "Failed to initialize the database"
};

// The console's text key of a status; its texts in both languages are rows
// of the console's text table (dv_i18n).
constexpr unsigned status_key(db_init_status s) { return static_cast<unsigned>(s); }

// The six database values of the console's form, as typed.
struct db_connection_values {
  std::string host;
  std::string port;
  std::string database_name;
  std::string user_name;
  std::string password;
  std::string ssl_mode;
};

struct db_init_outcome {
  db_init_status status;
  // English detail for the log or the headless runner: why it failed (the
  // database's error message, a refused seed hash); empty when none.
  std::string detail;
};

struct pg_connection_closer {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
using pg_connection = std::unique_ptr<PGconn, pg_connection_closer>;

// Opens a connection with the values handed to libpq as separate keyword /
// value pairs (never spliced into a connection string), client_encoding utf8
// and a connect time-out of 5 seconds. An empty value leaves that keyword to
// libpq's defaults (the PG* environment variables). Notices are discarded.
// The result may be null or not CONNECTION_OK; check with PQstatus.
pg_connection connect_database(const db_connection_values& values);

// The same from a libpq connection string or URI, which may set any keyword
// (its connect_timeout and client_encoding override the defaults above).
pg_connection connect_database_conninfo(std::string_view conninfo);

// Runs sql (a query of one boolean) and is true only when it yields exactly
// one row whose first cell is "t". A null connection or result gives false.
bool check_table_exists(const char* sql, PGconn* conn);

// True when the five probed tables (tbl_employee, tbl_material,
// tbl_material_log, tbl_document, tbl_document_file) all exist.
bool schema_present(PGconn* conn);

// Initialises the database on conn (null or failed: connect_failed). seed
// must be ok() for the script to run; otherwise the outcome is failed with
// seed.error as its detail and nothing is sent.
db_init_outcome init_database(PGconn* conn, const seed_hash_lookup& seed);

// Connects with values or conninfo, initialises and closes the connection.
db_init_outcome init_database(const db_connection_values& values, const seed_hash_lookup& seed);
db_init_outcome init_database_conninfo(std::string_view conninfo, const seed_hash_lookup& seed);

}  // namespace dv_schema
