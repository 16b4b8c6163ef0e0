// Drives the built quorvex_initdb program as scripts and tests do.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "console/schema/dv_seed_hash.h"
#include "tests/support/scratch_database.h"

namespace {

using quorvex_test::scratch_database;

// exit_code is -1 when the shell did not exit normally, a value that no expected exit code equals.
struct run_result {
  int exit_code;
  std::string out;  // standard output and standard error, in that order
};

// Inside single quotes the shell takes every character literally except the single quote itself.
// That one is written by closing the quotes, adding an escaped quote and opening them again: it's
// becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the program with args (already quoted) under a shell; stderr is
// appended after stdout so that tests can look for either.
run_result run_initdb(const std::string& prefix, const std::string& args) {
  // The process id keeps test processes that run side by side apart. Calls within one process
  // reuse the same two names, so they must run one after another.
  const std::string stem = testing::TempDir() + "initdb_" + std::to_string(getpid());
  const std::string out_file = stem + "_stdout", err_file = stem + "_stderr";
  // The prefix is shell text and goes in unquoted: an env assignment, a printf that ends in a
  // pipe, or nothing. With a pipe, the redirections apply to the program, and the shell returns
  // the program's status and not that of printf.
  const std::string cmd = prefix + " " + sh_quote(QUORVEX_INITDB_BINARY) + " " + args + " >" +
                          sh_quote(out_file) + " 2>" + sh_quote(err_file);
  const int status = std::system(cmd.c_str());
  run_result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
  // Reading in this order puts stdout first. Both files are removed after each run, so no output
  // carries over to the next one.
  for (const auto& f : {out_file, err_file}) {
    if (FILE* in = std::fopen(f.c_str(), "rb")) {
      std::array<char, 4096> buf;
      std::size_t n;
      while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) r.out.append(buf.data(), n);
      std::fclose(in);
    }
    std::remove(f.c_str());
  }
  return r;
}

// The password reaches the program through PGPASSWORD, which the test
// environment sets.
std::string db_options(const scratch_database& db) {
  // Mixes underscores with hyphens and a separate value with the = form on purpose of coverage: a
  // run succeeds only if the program accepts each of these spellings.
  return "--database_host " + sh_quote(db.host()) + " --database-port=" + sh_quote(db.port()) +
         " --database_name " + sh_quote(db.name()) + " --database_user_name " + sh_quote(db.user()) +
         " --database_ssl_mode disable";
}

// The password is left out because the program refuses a connection string that contains one. The
// values are not quoted, so they must not contain spaces.
std::string conninfo_without_password(const scratch_database& db) {
  return "host=" + db.host() + " port=" + db.port() + " user=" + db.user() + " dbname=" + db.name() +
         " connect_timeout=5";
}

// env sets the variable for the started program only; the environment of the test process stays as
// it is.
std::string with_hash(const std::string& hash) {
  return "env " + std::string(dv_schema::k_seed_hash_env) + "=" + sh_quote(hash);
}

TEST(QuorvexInitdb, HashPasswordPrintsAHashOfTheLineAsTyped) {
  const std::string password = " pass word 'with\" quotes";
  // printf ends the line with a newline, which must not become part of the password, while the
  // leading space must.
  const auto r = run_initdb("printf '%s\\n' " + sh_quote(password) + " |", "--hash-password");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_FALSE(r.out.empty());
  // The hash is the first line; anything written to stderr comes after it in out.
  const std::string hash = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()), 0) << hash;
  EXPECT_TRUE(hash.starts_with("$argon2id$"));

  // No input at all and an empty line both count as an empty password and end with the usage code
  // 2.
  EXPECT_EQ(run_initdb("printf '' |", "--hash-password").exit_code, 2);
  EXPECT_EQ(run_initdb("printf '\\n' |", "--hash-password").exit_code, 2);
}

TEST(QuorvexInitdb, UsageAndBadOptions) {
  const auto help = run_initdb("", "--help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("PGPASSWORD"), std::string::npos);
  EXPECT_NE(help.out.find("--hash-password"), std::string::npos);
  // The cases are an unknown option, a stray argument, an option without its value, a value for an
  // option that takes none, and two pairs of options that exclude each other.
  for (const char* args : {"--bogus", "stray", "--database_host", "--help=yes",
                           "--conninfo x --database_name y", "--hash-password --database_name y"})
    EXPECT_EQ(run_initdb("", args).exit_code, 2) << args;
}

// The steps build on one another in a single database: a refused hash, a creation, a skip, and a
// damaged schema. The exit codes keep the outcomes apart: 0 for created or already present, 1 for
// a failed initialisation, 3 for no connection.
TEST(QuorvexInitdb, CreatesThenSkipsAndReportsFailures) {
  scratch_database db;
  QUORVEX_REQUIRE_DATABASE(db);
  const std::string hash = dv_schema::hash_password("initial");

  auto r = run_initdb(with_hash("not a hash"), db_options(db));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Failed to initialize the database"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Argon2id"), std::string::npos) << r.out;
  // exec returns an empty string on success, so a non-empty result means that the query failed
  // because the table does not exist.
  EXPECT_NE(db.exec("SELECT 1 FROM tbl_employee"), "") << "nothing may be created";

  r = run_initdb(with_hash(hash), db_options(db));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The comparison is exact, and out also holds stderr, so a successful run must print nothing
  // else on either stream.
  EXPECT_EQ(r.out, "Database initialized successfully.\n");

  r = run_initdb(with_hash(hash), "--conninfo " + sh_quote(conninfo_without_password(db)));
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "Skipped:already initialized.\n");

  // One missing table turns the complete schema into a partial one. The program must then report a
  // failure, neither skipping the database as initialised nor creating the table again.
  ASSERT_EQ(db.exec("DROP TABLE tbl_document_file"), "");
  r = run_initdb(with_hash(hash), db_options(db));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Failed to initialize the database\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("failed to init data base\n"), std::string::npos) << r.out;

  // Port 1 on the local host normally has no listener, so the connection is refused at once and
  // the test needs no timeout.
  r = run_initdb(with_hash(hash), "--database_host 127.0.0.1 --database_port 1 --database_name x");
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_NE(r.out.find("Unable to connect to the database"), std::string::npos) << r.out;
}

// Any user can read a program's command line (ps, /proc/PID/cmdline): a
// password given there is refused, and a refused connection string is never
// repeated in the error.
TEST(QuorvexInitdb, RefusesPasswordsOnTheCommandLineWithoutRepeatingThem) {
  const std::string secret = "Secr3t-Value";
  struct row {
    const char* name;
    std::string args;
  };
  // The first three rows fail at the option itself, the next two hold connection strings that
  // cannot be parsed, and the last two are well formed but carry a password.
  const row rows[] = {
      {"password option", "--database_user_password " + secret + " --database_name x"},
      {"password option with =", "--database-user-password=" + secret},
      {"unknown option with a value", "--database_pass=" + secret},
      {"malformed connection string", "--conninfo " + sh_quote("host=a password=" + secret + " port")},
      {"malformed URI", "--conninfo " + sh_quote("postgresql://u:" + secret + "@h:port/db")},
      {"connection string with a password", "--conninfo " + sh_quote("host=127.0.0.1 password=" + secret)},
      {"URI with a password", "--conninfo " + sh_quote("postgresql://u:" + secret + "@127.0.0.1/db")},
  };
  for (const row& r : rows) {
    const auto result = run_initdb("", r.args);
    EXPECT_EQ(result.exit_code, 2) << r.name << ": " << result.out;
    EXPECT_EQ(result.out.find(secret), std::string::npos) << r.name << ": " << result.out;
    // Only the malformed connection string contains host=a. Finding it in the output would mean
    // that the refused text was repeated, even if the password had been cut out.
    EXPECT_EQ(result.out.find("host=a"), std::string::npos) << r.name << ": " << result.out;
  }
}

}  // namespace
