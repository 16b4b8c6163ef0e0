// quorvex_initdb: headless database initialisation for scripts and tests,
// the same action as the console's initialise-database button; also turns a
// password into the seed accounts' Argon2id hash.
#include <libpq-fe.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/dv_i18n.h"
#include "console/dv_platform.h"
#include "console/schema/dv_db_init.h"
#include "console/schema/dv_seed_hash.h"

namespace {

// These values are also spelled out in k_usage; change both together.
constexpr int k_exit_failed = 1;
constexpr int k_exit_usage = 2;
constexpr int k_exit_no_connection = 3;

constexpr const char* k_usage = R"(usage: quorvex_initdb [connection options]
       quorvex_initdb --hash-password < password-line

Gives an empty PostgreSQL database the Quorvex schema and its seed accounts,
in one transaction, and prints the outcome. A database that already holds
the schema is left unchanged.

Connection options (each value as typed; an option not given falls back to
libpq's PG* environment variables):
  --database_host VALUE
  --database_port VALUE
  --database_name VALUE
  --database_user_name VALUE
  --database_ssl_mode VALUE
  --conninfo STRING                a libpq connection string or URI in place
                                   of the five options above (without a
                                   password)
Options may be written --name VALUE or --name=VALUE, with '_' or '-'.
The password is never an option (any user can read a command line): it comes
from PGPASSWORD or ~/.pgpass (PGPASSFILE).

The seed accounts' password hash (an Argon2id crypto_pwhash_str string) is
taken from $QUORVEX_SEED_PASSWORD_HASH, else from the first line of
settings/seed_password_hash beside this program.

  --hash-password   read one password line from standard input, print its
                    Argon2id hash (interactive limits); no database is used
  --help            show this text

Exit status: 0 created or already initialised, 1 initialisation failed,
2 bad usage, 3 cannot connect to the database.
)";

struct options {
  // Holds only options that were given, since the presence of a key decides between conninfo and
  // the separate values.
  std::map<std::string, std::string> values;  // option name without "--" -> value
  bool hash_password = false;
  bool help = false;
};

// Applied to names alone: "database-host" becomes "database_host", while dashes in values stay.
std::string normalised(std::string name) {
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

// A connection string is refused, without repeating any of it (it may hold
// a password), when libpq cannot parse it or when it carries a password.
void check_conninfo(const std::string& conninfo) {
  char* parse_error = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(conninfo.c_str(), &parse_error);
  // Freed before the throw below; after a successful parse parse_error is null, which PQfreemem
  // accepts.
  PQfreemem(parse_error);  // libpq's message quotes the string
  if (parsed == nullptr) throw std::invalid_argument("--conninfo is not a valid connection string or URI");
  bool has_password = false;
  // The array lists the keywords libpq knows, with a null val for those the string does not set,
  // so the keyword alone proves nothing. PQconninfoParse fills in no defaults, hence PGPASSWORD
  // does not trip this test.
  for (const PQconninfoOption* option = parsed; option->keyword != nullptr; ++option)
    has_password =
        has_password || (std::string_view(option->keyword) == "password" && option->val != nullptr);
  // Must precede the throw, which would otherwise leak the array.
  PQconninfoFree(parsed);
  if (has_password)
    throw std::invalid_argument(
        "--conninfo must not carry the password (any user can read a command line); set PGPASSWORD or use "
        "~/.pgpass");
}

options parse(const std::vector<std::string>& args) {
  static const std::vector<std::string> known = {"database_host",      "database_port",     "database_name",
                                                 "database_user_name", "database_ssl_mode", "conninfo"};
  options opts;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) throw std::invalid_argument("unexpected argument: " + arg);
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first '=' only, so "--conninfo=host=db port=5433" gives the name conninfo and
    // the value "host=db port=5433". The value is copied before resize cuts it off.
    if (const auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    name = normalised(name);
    if (name == "help" || name == "hash_password") {
      if (value) throw std::invalid_argument("--" + name + " takes no value");
      (name == "help" ? opts.help : opts.hash_password) = true;
      continue;
    }
    // Tested ahead of the known names to give a specific hint; the message leaves out any value
    // given.
    if (name == "database_user_password")
      throw std::invalid_argument(
          "the password is not taken on the command line; set PGPASSWORD or use ~/.pgpass");
    if (std::find(known.begin(), known.end(), name) == known.end())
      throw std::invalid_argument("unknown option: --" + name);
    if (!value) {
      if (i + 1 >= args.size()) throw std::invalid_argument("--" + name + " needs a value");
      // Takes the next argument as it stands, even one starting with "--": "--database_name
      // --help" sets the name to "--help". Advancing i keeps it from being parsed again.
      value = args[++i];
    }
    // A repeated option keeps its last value.
    opts.values[name] = *value;
  }
  // Checked after the loop, so the order of the options does not matter. A size above 1 means that
  // another database option was stored beside conninfo.
  if (opts.values.count("conninfo")) {
    if (opts.values.size() > 1)
      throw std::invalid_argument("--conninfo replaces the five database options; give one or the other");
    check_conninfo(opts.values["conninfo"]);
  }
  return opts;
}

int print_password_hash() {
  std::string line;
  // Fails when the input ends before any character is read; an empty line gets through and is
  // refused by hash_password, also as bad usage.
  if (!std::getline(std::cin, line)) {
    std::cerr << "quorvex_initdb: no password line on standard input\n";
    return k_exit_usage;
  }
  // Drops the CR of a CRLF line end, which would otherwise become part of the password; other
  // blanks are kept.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  try {
    std::cout << dv_schema::hash_password(line) << std::endl;
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvex_initdb: " << e.what() << "\n";
    return k_exit_usage;
  } catch (const std::runtime_error& e) {
    std::cerr << "quorvex_initdb: " << e.what() << "\n";
    return k_exit_failed;
  }
  return 0;
}

int initialise(const options& opts) {
  // The settings folder lies beside the program; the current directory stands
  // in when the operating system cannot tell where the program is.
  std::filesystem::path program_dir = dv_executable_dir();
  std::error_code ec;
  // If this fails too, the path stays empty and the settings file is looked up relative to the
  // current directory.
  if (program_dir.empty()) program_dir = std::filesystem::current_path(ec);
  // A failed lookup does not stop here: init_database reports a connection failure or an existing
  // schema first, and uses seed.error only when the script would have to run.
  const auto seed = dv_schema::find_seed_password_hash(program_dir);
  dv_schema::db_init_outcome outcome;
  if (const auto it = opts.values.find("conninfo"); it != opts.values.end()) {
    outcome = dv_schema::init_database_conninfo(it->second, seed);
  } else {
    // An option not given becomes an empty string, which libpq treats as unset.
    const auto get = [&](const char* key) {
      const auto v = opts.values.find(key);
      return v == opts.values.end() ? std::string() : v->second;
    };
    // An empty password leaves it to libpq: PGPASSWORD, then ~/.pgpass.
    dv_schema::db_connection_values values{get("database_host"),       get("database_port"),
                                           get("database_name"),       get("database_user_name"),
                                           /*password=*/std::string(), get("database_ssl_mode")};
    outcome = dv_schema::init_database(values, seed);
  }
  std::cout << dv_i18n_manager::text(dv_schema::status_key(outcome.status), dv_i18n_manager::ENGLISH)
            << std::endl;
  // libpq's messages normally end in a line break and the texts made by dv_schema do not, so one
  // is added only where needed.
  if (!outcome.detail.empty())
    std::cerr << "quorvex_initdb: " << outcome.detail << (outcome.detail.ends_with('\n') ? "" : "\n");
  switch (outcome.status) {
    case dv_schema::db_init_status::created:
    case dv_schema::db_init_status::already_initialized:
      return 0;
    case dv_schema::db_init_status::connect_failed:
      return k_exit_no_connection;
    case dv_schema::db_init_status::failed:
      break;
  }
  return k_exit_failed;
}

}  // namespace

// Arguments are parsed in full before any action, so "--help" with an unknown option still ends
// with status 2. Help wins over --hash-password, and both return before a database is touched.
int main(int argc, char** argv) {
  options opts;
  try {
    opts = parse(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& e) {
    std::cerr << "quorvex_initdb: " << e.what() << "\n\n" << k_usage;
    return k_exit_usage;
  }
  if (opts.help) {
    std::cout << k_usage;
    return 0;
  }
  if (opts.hash_password) {
    if (!opts.values.empty()) {
      std::cerr << "quorvex_initdb: --hash-password uses no database options\n";
      return k_exit_usage;
    }
    return print_password_hash();
  }
  return initialise(opts);
}
