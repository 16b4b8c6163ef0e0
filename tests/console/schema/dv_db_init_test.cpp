/*
 * Runs init_database against throwaway PostgreSQL databases and reads the system catalogues to see
 * what it made. connection_values_of gives the values to connect with, seed gives the password
 * hash for the first accounts, and the result carries a status and a detail text. Where a run must
 * change nothing, the tests compare catalogue_digest before and after it, or with the empty text
 * of a new database.
 */
#include "console/schema/dv_db_init.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/console/schema/initialised_database.h"
#include "tests/support/scratch_database.h"

namespace {

using dv_schema::db_init_status;
using quorvex_test::connection_values_of;
using quorvex_test::scratch_database;

// Runs sql on conn and gives the first cell, "" on error or no row.
std::string cell(PGconn* conn, const std::string& sql) {
  // The value is copied into v before PQclear, which frees the memory PQgetvalue points into. A
  // NULL cell also comes back as the empty text.
  PGresult* r = PQexec(conn, sql.c_str());
  std::string v = (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return v;
}

std::string cell(const scratch_database& db, const std::string& sql) {
  // A connection of its own for each query, so only committed work is seen.
  dv_schema::pg_connection conn(db.connect());
  return cell(conn.get(), sql);
}

// Everything the script creates in the public schema, summed up as one text.
std::string catalogue_digest(const scratch_database& db) {
  // ORDER BY makes the text independent of row order, and coalesce turns an empty schema into the
  // empty text instead of NULL. A plain table tbl_bom gives c:tbl_bomr, r being its relkind;
  // functions add an md5 of their source, so a changed body shows as well as a new name.
  return cell(
      db,
      "SELECT coalesce(string_agg(x, ',' ORDER BY x), '') FROM ("
      " SELECT 'c:' || c.relname || c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
      "  WHERE n.nspname = 'public'"
      " UNION ALL SELECT 't:' || tgname FROM pg_trigger WHERE NOT tgisinternal"
      " UNION ALL SELECT 'p:' || p.proname || md5(p.prosrc) FROM pg_proc p"
      "  JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public') s(x)");
}

// The indexes of the public schema that no constraint made.
constexpr const char* k_plain_index_count =
    "SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid"
    " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'public'"
    " AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = i.indexrelid)";

dv_schema::seed_hash_lookup seed() {
  // Hashed once for the whole run: password hashing is slow by design, and its random salt would
  // give another text at each call.
  static const std::string hash = dv_schema::hash_password(quorvex_test::k_seed_password);
  return dv_schema::seed_hash_lookup::from_text(hash);
}

TEST(InitDatabase, CreatesTheWholeSchemaOnceAndThenSkips) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  const auto first = dv_schema::init_database(connection_values_of(db), seed());
  ASSERT_EQ(first.status, db_init_status::created) << first.detail;

  EXPECT_EQ(cell(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "27");
  EXPECT_EQ(cell(db, "SELECT count(*) FROM pg_trigger WHERE NOT tgisinternal"), "10");
  EXPECT_EQ(cell(db, "SELECT count(DISTINCT tgfoid) FROM pg_trigger WHERE NOT tgisinternal"), "10");
  EXPECT_EQ(cell(db, k_plain_index_count),
            "60");  // with the three log tables' (part_number, version) indexes, the workflow lists' three,
                    // the three (prefix, part_number) of the allocation and the nine trigram indexes of the
                    // fuzzy searches
  EXPECT_EQ(
      cell(db,
           "SELECT string_agg(p.proname, ',' ORDER BY p.proname) FROM pg_proc p"
           " JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public' AND p.prokind = 'f'"
           " AND p.prorettype <> 'trigger'::regtype"),
      "create_material_baseline_only_released,get_released_bom_tree_only_released");
  // The start value is above 2147483647, the largest integer, so the sequence has to be bigint.
  EXPECT_EQ(cell(db,
                 "SELECT s.seqstart || ' ' || s.seqincrement || ' ' || format_type(s.seqtypid, NULL) FROM "
                 "pg_sequence s"
                 " WHERE s.seqrelid = 'workflow_part_number_seq'::regclass"),
            "1298743594336 1 bigint");
  // bool_and gives t only when every function in public is written in plpgsql. The C functions of
  // pg_trgm would turn it to f, so the extension has to live outside public.
  EXPECT_EQ(cell(db,
                 "SELECT bool_and(prolang = (SELECT oid FROM pg_language WHERE lanname = 'plpgsql'))"
                 " FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'public'"),
            "t");

  // Seven seed accounts sharing one hash that verifies the initial password.
  EXPECT_EQ(cell(db,
                 "SELECT count(*) || ' ' || count(DISTINCT password_hash) || ' ' || bool_and(account_status)"
                 " FROM tbl_employee"),
            "7 1 true");
  // The backslash makes the underscore literal in LIKE, where it otherwise stands for any one
  // character. The WHERE picks admin and every account without the for_test_ prefix, so a second
  // such account would show up here.
  EXPECT_EQ(cell(db,
                 "SELECT string_agg(user_id || ':' || role || ':' || position, ',' ORDER BY role, user_id)"
                 " FROM tbl_employee WHERE user_id = 'admin' OR user_id NOT LIKE 'for\\_test\\_%'"),
            "admin:2:管理员");
  EXPECT_EQ(cell(db,
                 "SELECT count(*) FILTER (WHERE position = '测试员') || ' ' ||"
                 " count(*) FILTER (WHERE position = '测试员经理') FROM tbl_employee"
                 " WHERE user_id LIKE 'for\\_test\\_%' AND role = 8"),
            "5 1");
  const std::string stored = cell(db, "SELECT password_hash FROM tbl_employee WHERE user_id = 'admin'");
  const std::string password = quorvex_test::k_seed_password;
  // The hash holds a random salt, so it can't be compared as text; crypto_pwhash_str_verify
  // recomputes it and gives 0 on a match.
  EXPECT_EQ(crypto_pwhash_str_verify(stored.c_str(), password.data(), password.size()), 0);

  const std::string before = catalogue_digest(db);
  // creation_time is part of the text, so accounts deleted and inserted again would show even with
  // the same hash.
  const std::string hashes =
      cell(db, "SELECT string_agg(password_hash || creation_time, ',') FROM tbl_employee");
  const auto second = dv_schema::init_database(connection_values_of(db), seed());
  EXPECT_EQ(second.status, db_init_status::already_initialized);
  EXPECT_EQ(catalogue_digest(db), before);
  EXPECT_EQ(cell(db, "SELECT string_agg(password_hash || creation_time, ',') FROM tbl_employee"), hashes);
}

// An owner that may not create the trigram extension (no CREATE on its
// database) still gets the whole schema, only without the trigram indexes
// (the fuzzy searches then read every latest row).
TEST(InitDatabase, WithoutTheTrigramExtensionEverythingElseIsCreated) {
  scratch_database cluster;  // outlives db: drops db's owner once db is gone
  QUORVEX_REQUIRE_DATABASE(cluster);
  // Roles belong to the whole server, not to one database, so the name is built from this scratch
  // database's own.
  const std::string owner = cluster.name() + "_owner";
  {
    scratch_database db;
    // The order matters: ownership brings CREATE with it, so the REVOKE has to follow the change
    // of owner to take it away.
    ASSERT_EQ(db.exec("CREATE ROLE " + owner + " LOGIN PASSWORD 'owner-pw'; ALTER DATABASE " + db.name() +
                      " OWNER TO " + owner + "; REVOKE CREATE ON DATABASE " + db.name() + " FROM " + owner),
              "");
    auto values = connection_values_of(db);
    values.user_name = owner;
    values.password = "owner-pw";
    const auto created = dv_schema::init_database(values, seed());
    EXPECT_EQ(created.status, db_init_status::created) << created.detail;

    EXPECT_EQ(cell(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "27");
    EXPECT_EQ(cell(db, "SELECT count(*) FROM pg_extension WHERE extname = 'pg_trgm'"), "0");
    // 60 less the nine trigram indexes.
    EXPECT_EQ(cell(db, k_plain_index_count), "51");
    EXPECT_EQ(cell(db, "SELECT count(*) FROM tbl_employee"), "7");
  }
  EXPECT_EQ(cluster.exec("DROP ROLE " + owner), "");
}

TEST(InitDatabase, AnyExistingTableFailsTheWholeScriptAndLeavesNothing) {
  struct probe_case {
    const char* tables;
    db_init_status expected;
  };
  // tbl_bom is not one of the five probed tables, so the script starts and fails on it. Four of
  // the five are not enough to count as initialised either.
  const probe_case cases[] = {
      {"tbl_bom", db_init_status::failed},
      {"tbl_employee,tbl_material,tbl_material_log,tbl_document", db_init_status::failed},
      // All five probed tables present: taken as initialised, nothing run.
      {"tbl_employee,tbl_material,tbl_material_log,tbl_document,tbl_document_file",
       db_init_status::already_initialized},
  };
  for (const auto& c : cases) {
    scratch_database db;
    QUORVEX_REQUIRE_DATABASE(db);
    std::string tables = c.tables;
    std::string ddl;
    // Splits the names at the commas. With no comma left, comma becomes the size and pos one more,
    // which ends the loop: for tbl_bom, comma is 7 and pos 8.
    for (std::size_t pos = 0; pos <= tables.size();) {
      auto comma = tables.find(',', pos);
      if (comma == std::string::npos) comma = tables.size();
      ddl += "CREATE TABLE " + tables.substr(pos, comma - pos) + " (x int);";
      pos = comma + 1;
    }
    ASSERT_EQ(db.exec(ddl), "");
    const std::string before = catalogue_digest(db);

    testing::internal::CaptureStderr();
    const auto outcome = dv_schema::init_database(connection_values_of(db), seed());
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(outcome.status, c.expected) << c.tables;
    // Tables made before the failing statement must be gone again, so the script's work has to be
    // undone as a whole.
    EXPECT_EQ(catalogue_digest(db), before) << c.tables;
    if (c.expected == db_init_status::failed) {
      EXPECT_EQ(err, "failed to init data base\n");
      EXPECT_NE(outcome.detail.find("already exists"), std::string::npos) << outcome.detail;
    } else {
      EXPECT_EQ(err, "");
    }
  }
}

TEST(InitDatabase, RefusesAMissingOrMalformedSeedHashAndChangesNothing) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  // The last two are put together by hand rather than by from_text. One has no hash but a message;
  // the other has a malformed hash and no message, so init_database has to check the hash itself
  // and can't go by an empty message.
  const dv_schema::seed_hash_lookup cases[] = {
      dv_schema::seed_hash_lookup::from_text(""),
      dv_schema::seed_hash_lookup::from_text("plain password"),
      dv_schema::seed_hash_lookup::from_text("$argon2i$v=19$m=4096,t=3,p=1$c2FsdHNhbHQ$aGFzaGhhc2g"),
      {"", "no seed password hash: set it"},
      {"filled in by hand, unchecked", ""},
  };
  for (const auto& s : cases) {
    testing::internal::CaptureStderr();
    const auto outcome = dv_schema::init_database(connection_values_of(db), s);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to init data base\n") << s.hash;
    EXPECT_EQ(outcome.status, db_init_status::failed) << s.hash;
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_EQ(catalogue_digest(db), "") << s.hash;
  }
}

TEST(InitDatabase, UnreachableOrRefusedConnectionsGiveStatus47) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  // Each copy spoils a single value, so the failure comes from that value alone.
  auto wrong_password = connection_values_of(db);
  wrong_password.password += "x";
  auto no_database = connection_values_of(db);
  no_database.database_name += "_missing";
  auto closed_port = connection_values_of(db);
  closed_port.port = "1";
  auto bad_ssl_mode = connection_values_of(db);
  bad_ssl_mode.ssl_mode = "sometimes";
  for (const auto& values : {wrong_password, no_database, closed_port, bad_ssl_mode})
    EXPECT_EQ(dv_schema::init_database(values, seed()).status, db_init_status::connect_failed);
  // The cast picks the overload that takes a connection instead of connection values.
  EXPECT_EQ(dv_schema::init_database(static_cast<PGconn*>(nullptr), seed()).status,
            db_init_status::connect_failed);
  EXPECT_EQ(catalogue_digest(db), "");
}

TEST(InitDatabase, ConnectionStringFormWorksToo) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  EXPECT_EQ(dv_schema::init_database_conninfo(db.conninfo(), seed()).status, db_init_status::created);
  EXPECT_EQ(dv_schema::init_database_conninfo(db.conninfo(), seed()).status,
            db_init_status::already_initialized);
  EXPECT_EQ(dv_schema::init_database_conninfo("host=127.0.0.1 port=1", seed()).status,
            db_init_status::connect_failed);
}

// A password holding blanks, quotes, a backslash and "host=" reaches libpq as typed.
TEST(ConnectDatabase, PassesEveryValueAsTyped) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  // The process id keeps test runs on the same server from colliding over the role name.
  const std::string role = "qvx_role_" + std::to_string(getpid());
  const std::string password = "a b 'c\" d\\ host=localhost port=1 ";
  std::string literal = "'";
  // Inside an SQL literal a quote is written twice, so 'c becomes ''c; the other characters stand
  // as they are.
  for (char ch : password) literal += (ch == '\'') ? std::string("''") : std::string(1, ch);
  literal += "'";
  ASSERT_EQ(db.exec("CREATE ROLE " + role + " LOGIN PASSWORD " + literal), "");

  auto values = connection_values_of(db);
  values.user_name = role;
  values.password = password;
  {
    const auto conn = dv_schema::connect_database(values);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(cell(conn.get(), "SHOW client_encoding"), "UTF8");
  }
  // This drops only the blank at the end. The login must now fail, which shows that the blank was
  // part of the password sent before.
  values.password.pop_back();
  EXPECT_NE(PQstatus(dv_schema::connect_database(values).get()), CONNECTION_OK);
  EXPECT_EQ(db.exec("DROP ROLE " + role), "");
}

TEST(CheckTableExists, TrueOnlyForOneRowWhoseFirstCellIsT) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  dv_schema::pg_connection conn(db.connect());
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  struct probe {
    const char* sql;
    bool expected;
  };
  // A true boolean arrives as the text t, while 'true' arrives as true and is refused. A bare
  // SELECT gives one row without columns, and CREATE succeeds but returns no rows.
  const probe cases[] = {
      {"SELECT true", true},
      {"SELECT true, false", true},
      {"SELECT false", false},
      {"SELECT 'true'", false},
      {"SELECT NULL::boolean", false},
      {"SELECT true FROM generate_series(1, 2)", false},
      {"SELECT true WHERE false", false},
      {"SELECT", false},
      {"SELEKT true", false},
      {"CREATE TEMP TABLE t (x int)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dv_schema::check_table_exists(c.sql, conn.get()), c.expected) << c.sql;
  EXPECT_FALSE(dv_schema::check_table_exists("SELECT true", nullptr));
  EXPECT_FALSE(dv_schema::schema_present(conn.get()));
}

TEST(StatusTexts, KeysOfTheConsoleTextTable) {
  // The numbers are spelled out so that reordering db_init_status can't silently change which text
  // is shown.
  EXPECT_EQ(dv_schema::status_key(db_init_status::connect_failed), 47u);
  EXPECT_EQ(dv_schema::status_key(db_init_status::already_initialized), 7u);
  EXPECT_EQ(dv_schema::status_key(db_init_status::created), 8u);
  EXPECT_EQ(dv_schema::status_key(db_init_status::failed), 9u);
}

}  // namespace
