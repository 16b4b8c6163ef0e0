// libFuzzer target: the text of the server's settings file. It is refused
// as a whole with px_settings_error naming what is wrong, or read into
// settings that keep every limit the reader promises; the connection string
// built from a tenant's texts gives libpq exactly those texts, and without
// its password pair nothing else of it changes.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "server/runtime/px_conninfo.h"
#include "server/runtime/px_settings_file.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using quorvex_fuzz::require;

// The keywords libpq reads from conninfo with a value; empty when it refuses it.
std::map<std::string, std::string> libpq_reading(const std::string& conninfo) {
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(conninfo.c_str(), nullptr), &PQconninfoFree);
  std::map<std::string, std::string> values;
  if (!options) return values;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; ++o)
    if (o->val != nullptr) values[o->keyword] = o->val;
  return values;
}

void check_connection_string(const px_tenantSettings& tenant) {
  const std::string conninfo = buildConnectionString(tenant);
  require(conninfo.size() <= px_settings_limits::max_conninfo_bytes);
  std::map<std::string, std::string> read = libpq_reading(conninfo);
  require(read["host"] == tenant.db_host);
  require(read["port"] == tenant.db_port);
  require(read["dbname"] == tenant.db_name);
  require(read["user"] == tenant.db_user);
  require(read["password"] == tenant.db_password);
  require(read["sslmode"] == tenant.db_ssl_mode);
  std::map<std::string, std::string> redacted = libpq_reading(redactPassword(conninfo));
  require(redacted.count("password") == 0);
  read.erase("password");
  require(redacted == read);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  px_serverSettings settings;
  try {
    settings = parseSettings(std::string(quorvex_fuzz::text_of(data, size)));
  } catch (const px_settings_error& e) {
    require(*e.what() != '\0');
    return 0;
  }
  require(settings.work_port >= 1 && settings.work_port <= 65535 && settings.thread_count >= 1);
  for (const px_tenantSettings& tenant : settings.tenants) {
    require(tenant.tenant_name.size() <= px_settings_limits::max_text_bytes);
    require(tenant.file_path.size() <= px_settings_limits::max_text_bytes);
    require(tenant.db_name.size() <= px_settings_limits::max_text_bytes);
    require(tenant.chunk_size >= 1024 && tenant.chunk_size <= px_settings_limits::max_chunk_kib * 1024);
    require(tenant.max_upload_file_size >= 1024 && tenant.max_single_upload_size >= 1024);
    check_connection_string(tenant);
  }
  return 0;
}
