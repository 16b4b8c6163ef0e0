/*
 * Decides whether a form may be used and, if so, stores it. Each step hands back a text key and
 * stops the rest, so the settings file is not rewritten until the old file, every field and a
 * trial connection have passed. The field rules live in one table that pairs a form member with a
 * test and an error. dv_write_config can also be called alone and then skips those checks, leaving
 * only what rendering itself refuses.
 */
#include "console/dv_config_check.h"

#include <cstdint>
#include <string>

#include "console/dv_curve_keys.h"
#include "console/dv_db_connection.h"
#include "console/dv_settings_file.h"
#include "console/dv_validators.h"

namespace {

using K = dv_i18n_manager;
namespace fs = std::filesystem;

// Decimal digits whose value fits the file's 32-bit signed integers.
bool fits_int32(const std::string& text) { return dv_settings_file::parse_int32(text).has_value(); }

// Both tests are needed: 2147483648 is one past the 32-bit maximum, so fits_int32 refuses it
// whatever the first test says.
bool valid_tenant_id(const std::string& t) { return dv_validators::isValidTenantId(t) && fits_int32(t); }
bool valid_thread_count(const std::string& t) {
  return dv_validators::isValidThreadCount(t) && fits_int32(t);
}
// Sizes are KiB. The server takes a chunk only when it fits one 2 MiB frame,
// and keeps every size in bytes as a signed 32-bit integer; a form that
// passes here must be one the server starts with.
constexpr std::int32_t max_chunk_kib = 2048;
// In bytes 2097151 * 1024 = 2147482624, which still fits; one KiB more would be 2147483648, past
// the signed 32-bit maximum.
constexpr std::int32_t max_size_kib = 2097151;

bool size_within(const std::string& t, std::int32_t max_kib) {
  if (!dv_validators::isPositiveInteger(t)) return false;
  std::optional<std::int32_t> kib = dv_settings_file::parse_int32(t);
  return kib && *kib <= max_kib;
}
// The limit itself is allowed: "2048" passes and "2049" fails. The table uses this test for the
// single upload size as well.
bool valid_chunk_size(const std::string& t) { return size_within(t, max_chunk_kib); }
bool valid_file_size(const std::string& t) { return size_within(t, max_size_kib); }
bool valid_password(const std::string& t) { return !t.empty(); }
// An exact, case-sensitive match: "Disable" fails.
bool valid_ssl_mode(const std::string& t) { return t == "disable"; }

struct field_check {
  // A pointer to member, so the table can be constant and is tied to a form only when
  // dv_first_form_error applies it.
  std::string dv_form_data::*field;
  bool (*valid)(const std::string&);
  dv_i18n_manager::Key error;
};

// The checks on the fields, in the order in which they are made.
constexpr field_check field_checks[] = {
    {&dv_form_data::tenant_id, valid_tenant_id, K::ERR_USER_ID},
    {&dv_form_data::tenant_name, dv_validators::isValidTenantName, K::ERR_USER_NAME},
    {&dv_form_data::thread_count, valid_thread_count, K::ERR_THREADS},
    {&dv_form_data::work_port, dv_validators::isValidPort, K::ERR_WORK_PORT},
    {&dv_form_data::database_host, dv_validators::is_valid_ip_or_domain, K::ERR_DB_HOST},
    {&dv_form_data::database_name, dv_validators::isValidPostgresDbName, K::ERR_DB_NAME},
    {&dv_form_data::database_user_name, dv_validators::isValidPostgresUsername, K::ERR_DB_USERNAME},
    {&dv_form_data::database_user_password, valid_password, K::ERR_DB_PASSWORD},
    {&dv_form_data::database_port, dv_validators::isValidPort, K::ERR_DB_PORT},
    {&dv_form_data::database_ssl_mode, valid_ssl_mode, K::ERR_DB_SSL_MODE},
    {&dv_form_data::file_path, dv_validators::isExistingDirectory, K::ERR_FILE_PATH},
    {&dv_form_data::chunk_size, valid_chunk_size, K::ERR_CHUNK_SIZE},
    {&dv_form_data::max_upload_file_size, valid_file_size, K::ERR_MAX_FILE_SIZE},
    {&dv_form_data::max_single_upload_size, valid_chunk_size, K::ERR_SINGLE_UPLOAD_SIZE},
};

// Missing, or without any read or any write permission bit.
std::optional<dv_i18n_manager::Key> settings_file_error(const fs::path& file) {
  std::error_code ec;
  fs::file_status status = fs::status(file, ec);
  // A failed query, such as one in a folder that may not be searched, counts as missing too.
  if (ec || !fs::exists(status)) return K::ERR_CONFIG_MISSING;
  fs::perms perms = status.permissions();
  auto any = [perms](fs::perms bits) { return (perms & bits) != fs::perms::none; };
  // One bit from any of the three classes is enough: 0600 passes both tests, 0444 fails the
  // second.
  if (!any(fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read) ||
      !any(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write))
    return K::ERR_CONFIG_NO_AUTHORITY;
  return std::nullopt;
}

}  // namespace

std::optional<dv_i18n_manager::Key> dv_first_form_error(const dv_form_data& form) {
  // The table order decides which message appears: with a bad work port and a bad database name,
  // the port is reported.
  for (const field_check& check : field_checks)
    if (!check.valid(form.*check.field)) return check.error;
  return std::nullopt;
}

dv_i18n_manager::Key dv_write_config(const dv_form_data& form, const fs::path& console_dir) {
  dv_settings_file::render_result rendered = dv_settings_file::render_settings(form);
  // Rendering comes before any file access, so a form that cannot be rendered leaves the existing
  // file as it was.
  if (!rendered.text) return rendered.error;
  fs::path file = dv_settings_file::settings_path(console_dir);
  if (!dv_settings_file::write_settings_file(file, *rendered.text)) return K::ERR_CONFIG_NO_AUTHORITY;
  // The keys go beside the settings file. If this step fails, the new settings are already on
  // disk.
  if (!dv_ensure_key_pair(file.parent_path())) return K::ERR_CONFIG_NO_AUTHORITY;
  return K::PASS;
}

// The settings file must exist beforehand, although the last step writes it.
dv_i18n_manager::Key dv_check_config(const dv_form_data& form, const fs::path& console_dir) {
  if (auto error = settings_file_error(dv_settings_file::settings_path(console_dir))) return *error;
  if (auto error = dv_first_form_error(form)) return *error;
  if (!dv_can_connect(form)) return K::ERR_DB_CONNECT;
  return dv_write_config(form, console_dir);
}
