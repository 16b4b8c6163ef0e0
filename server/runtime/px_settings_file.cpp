/*
 * Turns the JSON settings text into px_serverSettings, or throws at the first rule broken, so a
 * caller never gets half-read settings. readSettingsFile loads the bytes, parseSettings builds the
 * JSON tree, readRoot reads the top level and readTenant each tenant. The small readers fetch a
 * key, check type and range and report through refuse, with a prefix such as "tenant[2]." to place
 * the key.
 */
#include "server/runtime/px_settings_file.h"

#include <filesystem>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/px_regular_file.h"
#include "server/runtime/px_conninfo.h"

namespace {

using nlohmann::json;

// The text gives the key and the rule but not the value found, which may be a password. As it
// never returns, callers go on after a failed test without an else.
[[noreturn]] void refuse(const std::string& key, const std::string& why) {
  throw px_settings_error("Invalid setting \"" + key + "\": " + why);
}

// The reference points into object, so it is valid only while the parsed tree lives.
const json& require(const json& object, const std::string& prefix, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) refuse(prefix + key, "missing");
  return *it;
}

std::int64_t readInteger(const json& object, const std::string& prefix, const char* key, std::int64_t min,
                         std::int64_t max) {
  const json& value = require(object, prefix, key);
  // A number written with a fraction is refused even when whole: 8080.0 is not an integer here.
  if (!value.is_number_integer()) refuse(prefix + key, "must be an integer");
  // Compared as unsigned before the conversion, which would turn 18446744073709551615 into -1. max
  // must not be negative, or the cast would make it huge.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    refuse(prefix + key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  const std::int64_t n = value.get<std::int64_t>();
  if (n < min || n > max)
    refuse(prefix + key, "must be from " + std::to_string(min) + " to " + std::to_string(max));
  return n;
}

std::string readText(const json& object, const std::string& prefix, const char* key,
                     std::size_t max_bytes = std::numeric_limits<std::size_t>::max()) {
  const json& value = require(object, prefix, key);
  if (!value.is_string()) refuse(prefix + key, "must be a string");
  std::string text = value.get<std::string>();
  // Counts bytes, not characters: with a limit of 127, a text of 127 bytes passes and one of 128
  // is refused.
  if (text.size() > max_bytes) refuse(prefix + key, "longer than " + std::to_string(max_bytes) + " bytes");
  // libpq and the tenant's fixed fields end a text at its first zero byte: a
  // value cut there would silently drop the rest (e.g. a stricter sslmode).
  if (text.find('\0') != std::string::npos) refuse(prefix + key, "must not contain a zero byte");
  return text;
}

// The product is formed in 64 bits and then narrowed, so max_kib must keep it within 32: 2097151 *
// 1024 = 2147482624 fits, 2097152 * 1024 would not. Zero is refused.
std::int32_t readKiB(const json& object, const std::string& prefix, const char* key, std::int64_t max_kib) {
  return static_cast<std::int32_t>(readInteger(object, prefix, key, 1, max_kib) * 1024);
}

px_tenantSettings readTenant(const json& object, const std::string& prefix) {
  // Drops the closing dot of the prefix, so "tenant[0]." is reported as "tenant[0]".
  if (!object.is_object()) refuse(prefix.substr(0, prefix.size() - 1), "must be an object");
  constexpr auto text_max = px_settings_limits::max_text_bytes;
  px_tenantSettings t;
  t.tenant_name = readText(object, prefix, "tenant_name", text_max);
  const json& id = require(object, prefix, "tenant_id");
  // Not read through readInteger, whose signed result would lose the upper half of the 64-bit ids.
  // Negative and fractional numbers fail this test.
  if (!id.is_number_unsigned()) refuse(prefix + "tenant_id", "must be an unsigned integer");
  t.tenant_id = id.get<std::uint64_t>();
  t.file_path = readText(object, prefix, "file_path", text_max);
  t.max_upload_file_size = readKiB(object, prefix, "max_upload_file_size", px_settings_limits::max_size_kib);
  t.max_single_upload_size =
      readKiB(object, prefix, "max_single_upload_size", px_settings_limits::max_chunk_kib);
  t.chunk_size = readKiB(object, prefix, "chunk_size", px_settings_limits::max_chunk_kib);
  t.db_host = readText(object, prefix, "database_host");
  t.db_port = readText(object, prefix, "database_port");
  t.db_name = readText(object, prefix, "database_name", text_max);
  t.db_user = readText(object, prefix, "database_user_name");
  t.db_password = readText(object, prefix, "database_user_password");
  t.db_ssl_mode = readText(object, prefix, "database_ssl_mode");
  // Most database texts have no limit of their own; their joint length counts, so this waits until
  // all are read and names no single key.
  if (buildConnectionString(t).size() > px_settings_limits::max_conninfo_bytes)
    refuse(prefix + "database_*", "the connection string is longer than " +
                                      std::to_string(px_settings_limits::max_conninfo_bytes) + " bytes");
  return t;
}

px_serverSettings readRoot(const json& root) {
  if (!root.is_object()) refuse("(root)", "must be an object");
  px_serverSettings s;
  s.work_port = static_cast<std::int32_t>(readInteger(root, "", "work_port", 1, 65535));
  s.thread_count = static_cast<std::int32_t>(
      readInteger(root, "", "thread_count", 1, std::numeric_limits<std::int32_t>::max()));
  // Only an absent key keeps the default; one that is present, even as null, must pass the checks.
  if (root.contains("database_timeout"))
    s.database_timeout_s = static_cast<std::int32_t>(
        readInteger(root, "", "database_timeout", 1, px_settings_limits::max_database_timeout_s));
  const json& tenants = require(root, "", "tenant");
  if (!tenants.is_array()) refuse("tenant", "must be an array");
  // Positions count from zero, so a fault in the third tenant is reported under "tenant[2].".
  for (std::size_t i = 0; i < tenants.size(); ++i)
    s.tenants.push_back(readTenant(tenants[i], "tenant[" + std::to_string(i) + "]."));
  if (root.contains("max_open_uploads_per_account"))
    s.max_open_uploads_per_account = static_cast<std::int32_t>(
        readInteger(root, "", "max_open_uploads_per_account", 1, px_settings_limits::max_open_uploads));
  return s;
}

}  // namespace

px_serverSettings parseSettings(const std::string& json_text) {
  json root;
  try {
    // The last two arguments make the parser throw on bad input and refuse comments.
    root = json::parse(json_text, nullptr, true, false);
  } catch (const json::parse_error& e) {
    // The library's own text quotes what it last read, which may be a part of
    // the database password; name only the position.
    throw px_settings_error("The settings file is not valid JSON (byte " + std::to_string(e.byte) + ")");
  } catch (const json::exception&) {
    // Only parse_error carries a byte position, so other library errors are reported without one.
    throw px_settings_error("The settings file is not valid JSON");
  }
  return readRoot(root);
}

px_serverSettings readSettingsFile(const std::string& path, unsigned* mode) {
  px_regular_file file;
  try {
    file = px_readRegularFile(path, px_max_settings_file_bytes);
  } catch (const px_file_error& e) {
    std::error_code ec;
    // Only a failed read of a path that does not exist counts as missing. px_settings_error
    // derives from std::runtime_error, so a caller telling the two apart must catch it first.
    if (e.why() == px_file_error::kind::cannot_read && !std::filesystem::exists(path, ec))
      throw std::runtime_error("Config file missing");
    throw px_settings_error(e.what());
  }
  // Set before parsing, so the caller has the permission bits even when the content is refused.
  if (mode != nullptr) *mode = static_cast<unsigned>(file.mode);
  return parseSettings(file.content);
}
