/*
 * Tests the check of the console's configuration form, from single fields up to a saved
 * configuration. The pure field check comes first; the full check then also needs an existing
 * settings file with suitable permissions and a database that accepts the login, and on success
 * writes the settings and the key pair. Most tests start from one valid form and spoil a single
 * thing, so the returned key names the step that stopped. Tests that need a successful login use a
 * scratch database; the others rely on a port without a server.
 */
#include "console/dv_config_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "console/dv_curve_keys.h"
#include "console/dv_settings_file.h"
#include "tests/console/temp_dir.h"
#include "tests/support/scratch_database.h"

namespace {

using K = dv_i18n_manager;

// A form that passes every field check; the database fields point nowhere.
dv_form_data valid_form(const std::filesystem::path& file_store) {
  dv_form_data form;
  form.tenant_id = "1";
  form.tenant_name = "acme";
  form.database_user_password = "secret";
  form.database_port = "1";
  // Has to be an existing folder: the form check refuses a path that names a plain file.
  form.file_path = file_store.string();
  return form;
}

// Each row spoils a form that is otherwise valid and names the one error expected, or none. Rows
// with two bad fields fix the order in which fields are judged.
TEST(FormCheck, FirstFailureWins) {
  temp_dir dir;
  struct row {
    const char* name;
    // Works on the form by reference, so a row can change one field or replace the whole form.
    std::function<void(dv_form_data&)> change;
    std::optional<K::Key> expected;
  };
  // Limits are tested on both sides. Sizes are typed in KiB but must fit 32-bit signed bytes:
  // 2097151 * 1024 = 2147482624 passes, while 2097152 * 1024 = 2147483648 is one above the largest
  // value. A chunk of 2048 passes and 2049 does not. Numbers with leading zeros, such as "007" or
  // "01024", are refused.
  const row rows[] = {
      {"valid", [](dv_form_data&) {}, std::nullopt},
      {"initial placeholders", [](dv_form_data& f) { f = dv_form_data{}; }, K::ERR_USER_ID},
      {"user id 0 passes", [](dv_form_data& f) { f.tenant_id = "0"; }, std::nullopt},
      {"user id 007", [](dv_form_data& f) { f.tenant_id = "007"; }, K::ERR_USER_ID},
      {"user id beyond 32 bits", [](dv_form_data& f) { f.tenant_id = "2147483648"; }, K::ERR_USER_ID},
      {"user name admin-1", [](dv_form_data& f) { f.tenant_name = "admin-1"; }, K::ERR_USER_NAME},
      {"user id before user name",
       [](dv_form_data& f) {
         // Both fields are wrong here; the error for the id must win.
         f.tenant_id = "x";
         f.tenant_name = "";
       },
       K::ERR_USER_ID},
      {"threads 0", [](dv_form_data& f) { f.thread_count = "0"; }, K::ERR_THREADS},
      {"threads beyond 32 bits", [](dv_form_data& f) { f.thread_count = "99999999999"; }, K::ERR_THREADS},
      {"work port 0 passes", [](dv_form_data& f) { f.work_port = "0"; }, std::nullopt},
      {"work port 65536 with a valid db port", [](dv_form_data& f) { f.work_port = "65536"; },
       K::ERR_WORK_PORT},
      {"host srv1.123", [](dv_form_data& f) { f.database_host = "srv1.123"; }, K::ERR_DB_HOST},
      {"db name 1db", [](dv_form_data& f) { f.database_name = "1db"; }, K::ERR_DB_NAME},
      {"db user with blank", [](dv_form_data& f) { f.database_user_name = "a b"; }, K::ERR_DB_USERNAME},
      {"empty password", [](dv_form_data& f) { f.database_user_password = ""; }, K::ERR_DB_PASSWORD},
      {"db port 00", [](dv_form_data& f) { f.database_port = "00"; }, K::ERR_DB_PORT},
      {"ssl Disable", [](dv_form_data& f) { f.database_ssl_mode = "Disable"; }, K::ERR_DB_SSL_MODE},
      {"file path is a file", [&](dv_form_data& f) { f.file_path = dir.write("plain", "x").string(); },
       K::ERR_FILE_PATH},
      {"chunk size 01024", [](dv_form_data& f) { f.chunk_size = "01024"; }, K::ERR_CHUNK_SIZE},
      {"chunk before max file size",
       [](dv_form_data& f) {
         f.chunk_size = "0";
         f.max_upload_file_size = "0";
       },
       K::ERR_CHUNK_SIZE},
      {"max file size", [](dv_form_data& f) { f.max_upload_file_size = ""; }, K::ERR_MAX_FILE_SIZE},
      {"chunk of 2048 KiB fits a frame", [](dv_form_data& f) { f.chunk_size = "2048"; }, std::nullopt},
      {"chunk larger than a frame", [](dv_form_data& f) { f.chunk_size = "2049"; }, K::ERR_CHUNK_SIZE},
      {"single upload larger than a frame", [](dv_form_data& f) { f.max_single_upload_size = "2049"; },
       K::ERR_SINGLE_UPLOAD_SIZE},
      {"largest file size in 32-bit bytes", [](dv_form_data& f) { f.max_upload_file_size = "2097151"; },
       std::nullopt},
      {"file size beyond 32-bit bytes", [](dv_form_data& f) { f.max_upload_file_size = "2097152"; },
       K::ERR_MAX_FILE_SIZE},
      {"single upload size beyond 32 bits", [](dv_form_data& f) { f.max_single_upload_size = "3000000000"; },
       K::ERR_SINGLE_UPLOAD_SIZE},
      {"a typed newline is judged as typed", [](dv_form_data& f) { f.tenant_name = "acme\n"; },
       K::ERR_USER_NAME},
  };
  for (const row& r : rows) {
    // Built anew for each row, so no change leaks into the next.
    dv_form_data form = valid_form(dir.path());
    r.change(form);
    EXPECT_EQ(dv_first_form_error(form), r.expected) << r.name;
  }
}

TEST(ConfigCheck, SettingsFileMustExistAndBeReadableAndWritable) {
  temp_dir console_dir;
  dv_form_data form = valid_form(console_dir.path());
  // Even a form full of bad fields reports the missing file, so the file's existence is tested
  // before the fields.
  EXPECT_EQ(dv_check_config(dv_form_data{}, console_dir.path()), K::ERR_CONFIG_MISSING);
  EXPECT_EQ(dv_check_config(form, console_dir.path()), K::ERR_CONFIG_MISSING);

  auto file = console_dir.write("settings/server_setting.json", "{}");
  struct row {
    // Read and write permission may come from different classes: 0204 lets the owner only write
    // and others only read, yet it passes. 0444 has no write bit at all and 0222 no read bit, so
    // both are refused.
    mode_t mode;
    K::Key expected;
  };
  // The form's database port 1 has no server, so a file that passes reaches
  // the connection test.
  const row rows[] = {{0000, K::ERR_CONFIG_NO_AUTHORITY},
                      {0444, K::ERR_CONFIG_NO_AUTHORITY},
                      {0222, K::ERR_CONFIG_NO_AUTHORITY},
                      {0204, K::ERR_DB_CONNECT},
                      {0600, K::ERR_DB_CONNECT}};
  for (const row& r : rows) {
    ASSERT_EQ(::chmod(file.c_str(), r.mode), 0);
    EXPECT_EQ(dv_check_config(form, console_dir.path()), r.expected) << std::oct << r.mode;
  }
  // The last row left the file at 0600, so the check now gets as far as the fields and reports the
  // first bad one.
  EXPECT_EQ(dv_check_config(dv_form_data{}, console_dir.path()), K::ERR_USER_ID);
  // None of the failed checks may have touched the file.
  EXPECT_EQ(read_file_bytes(file), "{}");
}

TEST(ConfigCheck, PassesAgainstRealDatabaseAndWritesFileAndKeys) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  temp_dir console_dir;
  // The old file lists two tenants; the single tenant expected afterwards shows that the list is
  // replaced and not merged.
  auto file = console_dir.write("settings/server_setting.json",
                                R"({"tenant":[{"tenant_id":1},{"tenant_id":2}],"thread_count":1})");

  dv_form_data form = valid_form(console_dir.path());
  form.database_host = db.host();
  form.database_port = db.port();
  form.database_name = db.name();
  form.database_user_name = db.user();
  form.database_user_password = db.password();
  ASSERT_EQ(dv_check_config(form, console_dir.path()), K::PASS);

  auto written = nlohmann::json::parse(read_file_bytes(file));
  ASSERT_EQ(written["tenant"].size(), 1u);
  // The type of each number is part of the file format: the database port is stored as text, the
  // work port as an integer.
  EXPECT_TRUE(written["tenant"][0]["database_port"].is_string());
  EXPECT_TRUE(written["work_port"].is_number_integer());
  EXPECT_EQ(written["tenant"][0]["database_user_password"], db.password());
  dv_form_data read_back;
  dv_settings_file::read_settings_file(file, read_back);
  // Reading into a default form and comparing the whole catches a field that is written but not
  // read back, or the reverse.
  EXPECT_EQ(read_back, form);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The settings file holds the database password and the other file the secret key, so only the
  // owner may have access. The mask removes the file type bits from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto settings = console_dir.path() / "settings";
  ASSERT_EQ(::stat(dv_secret_key_path(settings).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string public_key = read_file_bytes(dv_public_key_path(settings));
  // 40 characters of key text plus the final newline.
  EXPECT_EQ(public_key.size(), 41u);
  EXPECT_EQ(public_key.back(), '\n');

  // A second pass keeps the key pair.
  ASSERT_EQ(dv_check_config(form, console_dir.path()), K::PASS);
  EXPECT_EQ(read_file_bytes(dv_public_key_path(settings)), public_key);

  // Relies on a database server that really asks for the password; one set to trust local logins
  // would let this through.
  form.database_user_password = "wrong";
  EXPECT_EQ(dv_check_config(form, console_dir.path()), K::ERR_DB_CONNECT);
}

TEST(ConfigCheck, PasswordWithBlanksAndQuotesReachesTheServerAsTyped) {
  quorvex_test::scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  // Blank, quote and backslash each have a meaning in a connection string, so the login works only
  // if the password is escaped on its way to the server.
  const std::string password = "a b'c\\d";
  std::string quoted;
  // Doubles the single quote for the SQL literal, giving a b''c\d between the outer quotes; the
  // backslash needs no change there.
  for (char c : password) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  // Roles belong to the whole database server and not to one database, so the scratch database's
  // name keeps this one apart.
  const std::string role = "dv_quoted_" + db.name();
  ASSERT_EQ(db.exec("CREATE ROLE " + role + " LOGIN PASSWORD '" + quoted + "'"), "");
  temp_dir console_dir;
  console_dir.write("settings/server_setting.json", "{}");
  dv_form_data form = valid_form(console_dir.path());
  form.database_host = db.host();
  form.database_port = db.port();
  form.database_name = db.name();
  form.database_user_name = role;
  form.database_user_password = password;
  EXPECT_EQ(dv_check_config(form, console_dir.path()), K::PASS);
  // The part before the first blank, which is what an unquoted password would be cut to. Its
  // refusal shows that the server compares the full text.
  form.database_user_password = "a";
  EXPECT_EQ(dv_check_config(form, console_dir.path()), K::ERR_DB_CONNECT);
  // Dropping the scratch database would not remove the role, so it is dropped by hand.
  db.exec("DROP ROLE " + role);
}

TEST(ConfigCheck, WriteFailureIsNotReportedAsPass) {
  temp_dir console_dir;
  auto file = console_dir.write("settings/server_setting.json", "{}");
  // A folder where the writer puts its temporary file makes the write fail,
  // even for root.
  std::filesystem::create_directory(file.string() + ".tmp");
  // Calls the writer directly, so no database is needed to reach the failure.
  EXPECT_EQ(dv_write_config(valid_form(console_dir.path()), console_dir.path()), K::ERR_CONFIG_NO_AUTHORITY);
  // The new content goes to the temporary name first, so a failure there leaves the old settings
  // whole.
  EXPECT_EQ(read_file_bytes(file), "{}");
}

}  // namespace
