// Settings file reading and validation, connection strings, and the tenant
// records with their PostgreSQL connections.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "server/runtime/px_conninfo.h"
#include "server/runtime/px_settings_file.h"
#include "server/runtime/px_tenantConfig.h"
#include "tests/console/temp_dir.h"
#include "tests/server/runtime/log_capture.h"
#include "tests/support/scratch_database.h"

namespace {

using nlohmann::json;

// A tenant entry that is accepted as it stands, so a test that changes one key knows what caused a
// refusal. The three sizes are in KiB, and the port is text, not a number.
json validTenant() {
  return {{"tenant_name", "main"},          {"tenant_id", 1},
          {"file_path", "/srv/store"},      {"max_upload_file_size", 1048576},
          {"max_single_upload_size", 512},  {"chunk_size", 256},
          {"database_host", "127.0.0.1"},   {"database_port", "5432"},
          {"database_name", "pdm"},         {"database_user_name", "quorvex"},
          {"database_user_password", "pw"}, {"database_ssl_mode", "disable"}};
}

json validSettings() {
  return {{"work_port", 7000}, {"thread_count", 4}, {"tenant", json::array({validTenant()})}};
}

using quorvex_test::log_capture;

TEST(SettingsFile, ReadsValidSettingsWithSizesInBytes) {
  const px_serverSettings s = parseSettings(validSettings().dump());
  EXPECT_EQ(s.work_port, 7000);
  EXPECT_EQ(s.thread_count, 4);
  ASSERT_EQ(s.tenants.size(), 1u);
  const px_tenantSettings& t = s.tenants[0];
  EXPECT_EQ(t.tenant_id, 1u);
  // The file gives KiB and the settings hold bytes: 512 * 1024 = 524288.
  EXPECT_EQ(t.max_single_upload_size, 524288);
  EXPECT_EQ(t.chunk_size, 262144);
  EXPECT_EQ(t.max_upload_file_size, 1048576 * 1024);
  EXPECT_EQ(t.db_port, "5432");
  // The cap of open uploads per account is optional.
  EXPECT_EQ(s.max_open_uploads_per_account, 64);
  EXPECT_EQ(s.database_timeout_s, 30);  // optional, 30 s when absent
}

TEST(SettingsFile, AcceptsLimitValues) {
  json j = validSettings();
  j["thread_count"] = 1;
  j["tenant"][0]["chunk_size"] = 2048;
  j["tenant"][0]["max_single_upload_size"] = 2048;
  // 2097151 * 1024 = 2147482624, just under the signed 32-bit maximum of 2147483647. One KiB more
  // would be 2147483648 and overflow.
  j["tenant"][0]["max_upload_file_size"] = 2097151;
  j["tenant"][0]["tenant_name"] = std::string(127, 'n');
  // The largest unsigned 64-bit value; passing through a signed integer or a double on the way
  // would change it.
  j["tenant"][0]["tenant_id"] = 18446744073709551615ull;
  j["database_timeout"] = 86400;
  // Parsed before the timeout is lowered to 1, so the later checks on `s` still describe the 86400
  // version.
  const px_serverSettings s = parseSettings(j.dump());
  EXPECT_EQ(s.database_timeout_s, 86400);
  j["database_timeout"] = 1;
  EXPECT_EQ(parseSettings(j.dump()).database_timeout_s, 1);
  EXPECT_EQ(s.tenants[0].chunk_size, 2097152);
  EXPECT_EQ(s.tenants[0].max_upload_file_size, 2097151 * 1024);
  EXPECT_EQ(s.tenants[0].tenant_name.size(), 127u);
  EXPECT_EQ(s.tenants[0].tenant_id, 18446744073709551615ull);
  // Both ends of the accepted range; 0 and 1000001 are refused in the next test.
  for (const std::int64_t cap : {1, 1000000}) {
    j["max_open_uploads_per_account"] = cap;
    EXPECT_EQ(parseSettings(j.dump()).max_open_uploads_per_account, cap);
  }
}

// Every refusal names the key it is about.
TEST(SettingsFile, RefusesBadSettingsNamingTheKey) {
  struct bad_case {
    const char* what;
    std::function<void(json&)> change;
    // The expected name includes the position for tenant keys, such as tenant[1].chunk_size, so
    // the message tells which entry is wrong.
    const char* key;
  };
  // Limits are tested one step outside the accepted range, such as 2049 KiB or a name of 128
  // bytes. Texts with a zero byte are built with an explicit length, since a string made from a
  // bare literal would end at the zero. The 200-byte password is the case of a combined limit: the
  // valid connection string has 115 characters, so it grows to 313, above 255, and the error names
  // database_* rather than a single key.
  const std::vector<bad_case> cases = {
      {"work_port missing", [](json& j) { j.erase("work_port"); }, "work_port"},
      {"work_port text", [](json& j) { j["work_port"] = "7000"; }, "work_port"},
      {"work_port out of range", [](json& j) { j["work_port"] = 70000; }, "work_port"},
      {"thread_count zero", [](json& j) { j["thread_count"] = 0; }, "thread_count"},
      {"thread_count negative", [](json& j) { j["thread_count"] = -3; }, "thread_count"},
      {"thread_count float", [](json& j) { j["thread_count"] = 2.5; }, "thread_count"},
      {"open uploads zero", [](json& j) { j["max_open_uploads_per_account"] = 0; },
       "max_open_uploads_per_account"},
      {"open uploads too many", [](json& j) { j["max_open_uploads_per_account"] = 1000001; },
       "max_open_uploads_per_account"},
      {"open uploads text", [](json& j) { j["max_open_uploads_per_account"] = "64"; },
       "max_open_uploads_per_account"},
      {"tenant missing", [](json& j) { j.erase("tenant"); }, "tenant"},
      {"database_timeout zero", [](json& j) { j["database_timeout"] = 0; }, "database_timeout"},
      {"database_timeout over a day", [](json& j) { j["database_timeout"] = 86401; }, "database_timeout"},
      {"database_timeout text", [](json& j) { j["database_timeout"] = "3"; }, "database_timeout"},
      {"tenant object", [](json& j) { j["tenant"] = validTenant(); }, "tenant"},
      {"tenant element not object", [](json& j) { j["tenant"][0] = 5; }, "tenant[0]"},
      {"tenant_id negative", [](json& j) { j["tenant"][0]["tenant_id"] = -1; }, "tenant[0].tenant_id"},
      {"tenant_id text", [](json& j) { j["tenant"][0]["tenant_id"] = "1"; }, "tenant[0].tenant_id"},
      {"database_port number", [](json& j) { j["tenant"][0]["database_port"] = 5432; },
       "tenant[0].database_port"},
      {"database_host missing", [](json& j) { j["tenant"][0].erase("database_host"); },
       "tenant[0].database_host"},
      {"password missing", [](json& j) { j["tenant"][0].erase("database_user_password"); },
       "tenant[0].database_user_password"},
      {"ssl mode null", [](json& j) { j["tenant"][0]["database_ssl_mode"] = nullptr; },
       "tenant[0].database_ssl_mode"},
      {"chunk_size zero", [](json& j) { j["tenant"][0]["chunk_size"] = 0; }, "tenant[0].chunk_size"},
      {"chunk_size over 2 MiB", [](json& j) { j["tenant"][0]["chunk_size"] = 2049; }, "tenant[0].chunk_size"},
      {"single upload over 2 MiB", [](json& j) { j["tenant"][0]["max_single_upload_size"] = 2049; },
       "tenant[0].max_single_upload_size"},
      {"max upload too big for 32 bits", [](json& j) { j["tenant"][0]["max_upload_file_size"] = 2097152; },
       "tenant[0].max_upload_file_size"},
      {"max upload negative", [](json& j) { j["tenant"][0]["max_upload_file_size"] = -1; },
       "tenant[0].max_upload_file_size"},
      {"tenant_name 128 bytes", [](json& j) { j["tenant"][0]["tenant_name"] = std::string(128, 'n'); },
       "tenant[0].tenant_name"},
      {"file_path 200 bytes", [](json& j) { j["tenant"][0]["file_path"] = std::string(200, 'p'); },
       "tenant[0].file_path"},
      {"database_name 128 bytes", [](json& j) { j["tenant"][0]["database_name"] = std::string(128, 'd'); },
       "tenant[0].database_name"},
      {"zero byte in the host, which would cut the connection string before its ssl mode",
       [](json& j) { j["tenant"][0]["database_host"] = std::string("db\0 ", 4) + "sslmode=disable"; },
       "tenant[0].database_host"},
      {"zero byte in the password",
       [](json& j) { j["tenant"][0]["database_user_password"] = std::string("p\0w", 3); },
       "tenant[0].database_user_password"},
      {"zero byte in the file path",
       [](json& j) { j["tenant"][0]["file_path"] = std::string("/srv\0/x", 7); }, "tenant[0].file_path"},
      {"connection string over 255",
       [](json& j) { j["tenant"][0]["database_user_password"] = std::string(200, 'x'); },
       "tenant[0].database_*"},
      {"second tenant broken",
       [](json& j) { j["tenant"].push_back(validTenant()), j["tenant"][1].erase("chunk_size"); },
       "tenant[1].chunk_size"},
  };
  for (const bad_case& c : cases) {
    // A fresh copy for each case, so that changes do not pile up.
    json j = validSettings();
    c.change(j);
    try {
      parseSettings(j.dump());
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const px_settings_error& e) {
      // The key is searched with its quotes, so a message about "tenant[0].chunk_size" does not
      // pass for one about "tenant".
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.key + "\""), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

TEST(SettingsFile, RefusesTextThatIsNotStrictJson) {
  // In order: empty text, an unclosed object, an array where an object is needed, a comment, and a
  // trailing comma. The last two are accepted by lenient parsers.
  for (const char* text : {"", "{", "[]", "{\"work_port\": 1 // port\n}", "{\"work_port\": 7000,}"})
    EXPECT_THROW(parseSettings(text), px_settings_error) << text;
}

TEST(SettingsFile, ParseErrorsDoNotQuoteTheFile) {
  // A raw line break inside the password, and a password left unterminated.
  for (const char* text : {"{\"tenant\": [{\"database_user_password\": \"Secret-Pw\n1\"}]}",
                           "{\"tenant\": [{\"database_user_password\": \"Secret-Pw"}) {
    try {
      parseSettings(text);
      ADD_FAILURE() << text << ": accepted";
    } catch (const px_settings_error& e) {
      // A JSON parser's own message tends to quote the text it last read, which here would be part
      // of the password. The message must say what is wrong without that excerpt.
      EXPECT_EQ(std::string(e.what()).find("Secret"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("not valid JSON"), std::string::npos) << e.what();
    }
  }
}

TEST(SettingsFile, MissingFileIsItsOwnError) {
  try {
    readSettingsFile("/nonexistent/settings.json");
    FAIL();
  } catch (const px_settings_error&) {
    // This handler stands before the general one, so a settings error cannot be caught there and
    // judged by its text alone.
    FAIL() << "a missing file is not a settings error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Config file missing");
  }
}

std::map<std::string, std::string> parsedConninfo(const std::string& conninfo) {
  char* error = nullptr;
  // Uses libpq's own parser, so the tests see what a connection attempt would see. A string it
  // rejects gives null, and the map then stays empty.
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  EXPECT_NE(options, nullptr) << (error ? error : "");
  PQfreemem(error);
  std::map<std::string, std::string> out;
  // The array ends with an entry whose keyword is null. A keyword absent from the string has a
  // null value and is left out of the map, while one given as an empty text is kept as "".
  for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
    if (o->val != nullptr) out[o->keyword] = o->val;
  // The map holds copies, so the array can be freed before returning.
  PQconninfoFree(options);
  return out;
}

TEST(ConnectionString, HoldsEveryValueInOrderWithTwoSecondTimeout) {
  const px_tenantSettings t = parseSettings(validSettings().dump()).tenants[0];
  // Simple values appear without quotes. The whole text is compared, so a change of order or
  // spacing fails here too.
  EXPECT_EQ(
      buildConnectionString(t),
      "host=127.0.0.1 port=5432 dbname=pdm user=quorvex password=pw client_encoding=utf8 sslmode=disable "
      "connect_timeout=2");
}

// Values holding blanks, quotes or backslashes reach libpq as typed and cannot
// add a keyword of their own.
TEST(ConnectionString, QuotesValuesSoNoneCanInjectAKeyword) {
  px_tenantSettings t = parseSettings(validSettings().dump()).tenants[0];
  // Holds a blank, a single quote, a backslash and something that looks like a keyword. If the
  // quote were not escaped it would end the value early, and dbname=evil would be read as a
  // setting of its own.
  t.db_password = "a b' dbname=evil \\x";
  // An empty value has to be quoted as well: libpq skips blanks after the equals sign and would
  // take the next word, the password setting, as the user.
  t.db_user = "";
  t.db_name = "it's";
  const auto parsed = parsedConninfo(buildConnectionString(t));
  EXPECT_EQ(parsed.at("password"), t.db_password);
  EXPECT_EQ(parsed.at("dbname"), "it's");
  EXPECT_EQ(parsed.at("user"), "");
  EXPECT_EQ(parsed.at("connect_timeout"), "2");
}

TEST(ConnectionString, RedactionDropsOnlyThePassword) {
  px_tenantSettings t = parseSettings(validSettings().dump()).tenants[0];
  // The end of the password depends on its quoting, so the four forms are a plain word, one with a
  // blank, one with an escaped quote and backslash, and an empty one. The result is the same text
  // for all, with the keyword and its separating blank gone too.
  for (const std::string password : {"pw", "with blank", "q'uo\\te", ""}) {
    t.db_password = password;
    const std::string redacted = redactPassword(buildConnectionString(t));
    EXPECT_EQ(redacted,
              "host=127.0.0.1 port=5432 dbname=pdm user=quorvex client_encoding=utf8 sslmode=disable "
              "connect_timeout=2")
        << password;
  }
}

// Writes a settings file into a temporary directory for the tenant tests.
class settings_dir {
 public:
  std::string write(const json& j) const { return dir_.write("server_setting.json", j.dump(4)).string(); }

 private:
  temp_dir dir_;
};

// Starts from the valid entry and replaces what depends on the scratch database, so the tenants of
// one test share a database but differ in id, name and path.
json tenantFor(const quorvex_test::scratch_database& db, std::uint64_t id, const std::string& path) {
  json t = validTenant();
  t["tenant_id"] = id;
  t["tenant_name"] = "tenant " + std::to_string(id);
  t["file_path"] = path;
  t["database_host"] = db.host();
  t["database_port"] = db.port();
  t["database_name"] = db.name();
  t["database_user_name"] = db.user();
  t["database_user_password"] = db.password();
  return t;
}

json oneTenantSettings(const quorvex_test::scratch_database& db) {
  json j = validSettings();
  j["tenant"] = json::array({tenantFor(db, 1, "/store")});
  return j;
}

std::string scalar(PGconn* conn, const char* sql) {
  PGresult* r = PQexec(conn, sql);
  // PQgetvalue points into the result, so the text is copied before PQclear frees it. A failed
  // query, or one that does not give exactly one row, yields "", so comparing with "1" also checks
  // that the query worked.
  std::string value = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return value;
}

TEST(TenantConfig, KeepsEveryTenantAndItsConnectionThroughGrowth) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  settings_dir dir;
  json j = validSettings();
  j["tenant"] = json::array();
  // The ids are out of order and 3 appears twice, which shows that the list is neither sorted nor
  // stripped of duplicates.
  for (std::uint64_t id : {7, 3, 9, 3})
    j["tenant"].push_back(tenantFor(db, id, "/store/" + std::to_string(id)));
  // The second tenant 3 gets a path of its own, so the look-up below reveals which of the two was
  // found.
  j["tenant"][3]["file_path"] = "/store/duplicate";
  j["tenant"][2]["chunk_size"] = 128;
  const px_tenantConfig config(dir.write(j));

  ASSERT_EQ(config.tenants().size(), 4u);
  for (const px_tenantInfo& t : config.tenants()) {
    EXPECT_EQ(t.dbName(), db.name());
    ASSERT_NE(t.connection(), nullptr);
    // A pointer that is not null proves little; the query shows that the connection is still open
    // after all four records were stored.
    EXPECT_EQ(scalar(t.connection(), "SELECT 1"), "1");
  }
  EXPECT_EQ(config.getFileStorePath(3), "/store/3");  // the first of two equal ids wins
  // 128 KiB, set for this tenant alone, is 131072 bytes, so the answer cannot have come from a
  // neighbour.
  EXPECT_EQ(config.getChunkSize(9), 131072);
  EXPECT_EQ(config.getSingleUploadSize(7), 524288);
  EXPECT_TRUE(config.checkTenantID(9));
  // The look-up hands out the connection the record holds, not a new one, so callers must not
  // close it.
  EXPECT_EQ(config.getPGConn(7), config.tenants()[0].connection());
  const auto chunks = config.getTenantChunkSize();
  ASSERT_EQ(chunks.size(), 4u);
  // The list follows the file's order 7, 3, 9, 3, so index 2 is tenant 9.
  EXPECT_EQ(chunks[2], (std::pair<std::uint64_t, std::int32_t>{9, 131072}));
}

TEST(TenantConfig, UnknownTenantGetsDefaultsAndCriticalLines) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  settings_dir dir;
  const px_tenantConfig config(dir.write(oneTenantSettings(db)));
  // Created after the configuration was loaded, so lines from loading are not part of the exact
  // comparison below.
  log_capture log;
  EXPECT_FALSE(config.checkTenantID(2));
  EXPECT_EQ(config.getFileStorePath(2), "");
  // Checking an id and asking for a path stay silent for an unknown tenant; the three calls after
  // this add one line each.
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(config.getPGConn(2), nullptr);
  EXPECT_EQ(config.getChunkSize(2), 262144);
  // The default is 262144, while tenant 1 is configured with 524288, so this is not simply the
  // first tenant's value.
  EXPECT_EQ(config.getSingleUploadSize(2), 262144);
  EXPECT_EQ(log.text(),
            "C Failed to get postgresql database connection which tenant ID=2\n"
            "C Failed to get chunk size which tenant ID=2\n"
            "C Failed to getSingleUploadSize\n");
}

TEST(TenantConfig, RefusedConnectionIsLoggedWithoutThePassword) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  settings_dir dir;
  json j = oneTenantSettings(db);
  // A text that appears nowhere else, so finding it in the log can only mean that the password was
  // written there.
  j["tenant"][0]["database_user_password"] = "Wrong-Secret-4711";
  const std::string file = dir.write(j);
  log_capture log;
  try {
    px_tenantConfig config(file);
    FAIL() << "connected with a wrong password";
  } catch (const std::runtime_error& e) {
    // The exception carries a fixed text; host, port and database name go to the log alone.
    EXPECT_STREQ(e.what(), "Failed to create postgresql connection");
  }
  const std::string text = log.text();
  EXPECT_NE(text.find("C Failed to create postgresql connection: connect info=host=" + db.host() +
                      " port=" + db.port() + " dbname=" + db.name()),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("client_encoding=utf8 sslmode=disable connect_timeout=2, errMsg="), std::string::npos);
  EXPECT_EQ(text.find("Wrong-Secret-4711"), std::string::npos);
  // The keyword must be absent as well, since redaction removes the whole setting rather than
  // masking its value.
  EXPECT_EQ(text.find("password="), std::string::npos);
}

TEST(TenantConfig, MissingFileIsLoggedAndThrown) {
  log_capture log;
  EXPECT_THROW(px_tenantConfig("/nonexistent/server_setting.json"), std::runtime_error);
  EXPECT_EQ(log.text(), "C Cannot open config file: /nonexistent/server_setting.json\n");
}

// A connection the server dropped is reset once when a handler takes it.
TEST(TenantConfig, BrokenConnectionIsResetWhenTaken) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  settings_dir dir;
  const px_tenantConfig config(dir.write(oneTenantSettings(db)));
  PGconn* conn = config.getPGConn(1);
  const std::string pid = scalar(conn, "SELECT pg_backend_pid()");
  // The backend is ended from the scratch database's side, not through `conn` itself, and an empty
  // text means that the statement succeeded.
  ASSERT_EQ(db.exec("SELECT pg_terminate_backend(" + pid + ")"), "");
  // libpq learns of the lost backend only when it next uses the socket; until then PQstatus would
  // still report CONNECTION_OK and there would be nothing to reset.
  PQclear(PQexec(conn, "SELECT 1"));  // fails and marks the connection bad
  ASSERT_NE(PQstatus(conn), CONNECTION_OK);

  // The same call that gave out the connection now repairs it, so a handler should take it anew
  // for its work rather than keep an old pointer. The query below shows that the reset connection
  // is usable.
  PGconn* again = config.getPGConn(1);
  EXPECT_EQ(PQstatus(again), CONNECTION_OK);
  EXPECT_EQ(scalar(again, "SELECT 1"), "1");
}

}  // namespace
