/*
 * Gives database tests a freshly initialised schema and a connection with an open transaction. The
 * suite setup creates the scratch database and runs the real init_database on it once; each test
 * then connects, issues BEGIN, and has its work rolled back at the end. The helpers all run on
 * that one connection, so they see each other's uncommitted rows.
 */
#include "tests/console/schema/initialised_database.h"

#include <stdexcept>

namespace quorvex_test {

// db_ lives from SetUpTestSuite to TearDownTestSuite. seed_hash_ is kept for later suites in the
// same process, because an Argon2id hash is slow to compute by design.
std::unique_ptr<scratch_database> initialised_database_test::db_;
std::string initialised_database_test::seed_hash_;

dv_schema::db_connection_values connection_values_of(const scratch_database& db) {
  return {db.host(), db.port(), db.name(), db.user(), db.password(), "disable"};
}

void initialised_database_test::SetUpTestSuite() {
  db_ = std::make_unique<scratch_database>();
  // Without a server there is nothing to initialise; SetUp meets the same condition through
  // QUORVEX_REQUIRE_DATABASE.
  if (!db_->available()) return;
  if (seed_hash_.empty()) seed_hash_ = dv_schema::hash_password(k_seed_password);
  const auto outcome = dv_schema::init_database(connection_values_of(*db_),
                                                dv_schema::seed_hash_lookup::from_text(seed_hash_));
  // Only a newly created schema is accepted. Any other outcome would mean that the tests run on a
  // database of unknown content.
  if (outcome.status != dv_schema::db_init_status::created)
    throw std::runtime_error("schema initialisation failed: " + outcome.detail);
}

void initialised_database_test::TearDownTestSuite() { db_.reset(); }

std::string initialised_database_test::seed_hash() { return seed_hash_; }

void initialised_database_test::SetUp() {
  QUORVEX_REQUIRE_DATABASE(*db_);
  conn_ = db_->connect();
  // A failed connection still leaves conn_ non-null and has to be released with PQfinish. TearDown
  // does that, since GoogleTest calls it even after a fatal failure in SetUp.
  ASSERT_EQ(PQstatus(conn_), CONNECTION_OK) << PQerrorMessage(conn_);
  // By default libpq prints server notices to stderr; the empty processor keeps them out of the
  // test output.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
  exec("BEGIN");
}

void initialised_database_test::TearDown() {
  // conn_ is still null when SetUp stopped before connecting.
  if (conn_ == nullptr) return;
  PQclear(PQexec(conn_, "ROLLBACK"));
  PQfinish(conn_);
  conn_ = nullptr;
}

// Commands without rows and queries with rows report different success codes, so both are
// accepted. After an error PostgreSQL refuses further statements in the transaction, so a
// statement that is expected to fail belongs in attempt.
void initialised_database_test::exec(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  const auto st = PQresultStatus(r);
  EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << sql << "\n" << PQresultErrorMessage(r);
  PQclear(r);
}

// The savepoint confines an error to this statement; without it, one rejected statement would
// abort the whole transaction and the test could not go on.
sql_outcome initialised_database_test::attempt(const std::string& sql) {
  PQclear(PQexec(conn_, "SAVEPOINT attempt"));
  PGresult* r = PQexec(conn_, sql.c_str());
  sql_outcome out;
  const auto st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    // The field is null when libpq itself raised the error, as on a lost connection. The
    // placeholder keeps sqlstate non-empty, because empty means success here and also selects
    // RELEASE below.
    out.sqlstate = state ? state : "?????";
    out.message = message ? message : "";
  }
  PQclear(r);
  PQclear(
      PQexec(conn_, out.sqlstate.empty() ? "RELEASE SAVEPOINT attempt" : "ROLLBACK TO SAVEPOINT attempt"));
  return out;
}

std::string initialised_database_test::scalar(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  std::string value;
  if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0) {
    // A NULL cell becomes "<null>" so that it differs from an empty string. The text belongs to
    // the result, so it is copied before PQclear.
    value = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
  } else {
    ADD_FAILURE() << sql << "\n" << PQresultErrorMessage(r);
  }
  PQclear(r);
  return value;
}

// Builds the row from a shared key, a shared state and the flags, with the columns of each kind in
// between. For a document with number 7, version 1 and the default arguments, the values are 7,
// 'AB', 1, 'A', 'D', 'I', 'admin', 'n', 'd', 'k', true, false.
std::string initialised_database_test::part_row_sql(const std::string& kind, long long part_number,
                                                    int version, bool is_latest, char release_status,
                                                    bool is_released_latest) {
  const std::string key = std::to_string(part_number) + ", 'AB', " + std::to_string(version);
  // Starts and ends with a comma because it sits between the template letter and the columns that
  // differ by kind.
  const std::string state = std::string(", '") + release_status + "', 'I', 'admin', ";
  const std::string flags =
      std::string(is_latest ? "true" : "false") + ", " + (is_released_latest ? "true" : "false");
  if (kind == "material")
    return "INSERT INTO tbl_material (part_number, prefix, version, template, release_status, check_status, "
           "modifier, life_cycle, unit, name, model, product, description, key_word, is_latest, "
           "is_released_latest) "
           "VALUES (" +
           key + ", 'P'" + state + "'A', 1, 'n', 'm', 'p', 'd', 'k', " + flags + ")";
  if (kind == "document")
    return "INSERT INTO tbl_document (part_number, prefix, version, template, release_status, check_status, "
           "modifier, name, description, key_word, is_latest, is_released_latest) VALUES (" +
           key + ", 'A'" + state + "'n', 'd', 'k', " + flags + ")";
  if (kind == "supplier")
    return "INSERT INTO tbl_supplier (part_number, prefix, version, template, release_status, check_status, "
           "modifier, name, official_website, address, zip_code, contact, is_latest, is_released_latest) "
           "VALUES (" +
           key + ", 'T'" + state + "'n', 'w', 'a', 'z', '[]', " + flags + ")";
  throw std::invalid_argument("unknown part kind " + kind);
}

void initialised_database_test::insert_part(const std::string& kind, long long part_number, int version,
                                            bool is_latest, char release_status, bool is_released_latest) {
  // A rejected row fails the test here; to test a rejection, pass the text of part_row_sql to
  // attempt.
  exec(part_row_sql(kind, part_number, version, is_latest, release_status, is_released_latest));
}

long long initialised_database_test::insert_workflow(long long business_number, char audit_result) {
  // RETURNING makes the INSERT yield a row, which lets scalar read the new id. If the insert
  // fails, scalar records the failure and returns an empty string, on which stoll throws.
  const std::string id = scalar(
      "INSERT INTO tbl_workflow_record (part_number, workflow_template_id, workflow_template_name, "
      "workflow_template, workflow_name, creator, audit_result) VALUES (" +
      std::to_string(business_number) + ", -1, 'release', '{}', 'wf', 'admin', '" +
      std::string(1, audit_result) + "') RETURNING workflow_id");
  return std::stoll(id);
}

}  // namespace quorvex_test
