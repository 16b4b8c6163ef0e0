// The server's settings file: reading it into the form, and writing the form
// into it.
//
// The file is one JSON object {"tenant": [ {twelve members} ], "thread_count",
// "work_port"}. The console writes exactly one tenant, keys in ascending byte
// order, indented by 4 blanks, without a final line break, with mode 0600
// (it holds the database password).
//
// Thread-safety: free functions without shared state; the caller owns the
// form it passes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "console/dv_form_data.h"
#include "console/dv_i18n.h"

namespace dv_settings_file {

inline constexpr const char* m_key_tenant = "tenant";
inline constexpr const char* m_key_thread_count = "thread_count";
inline constexpr const char* m_key_work_port = "work_port";
inline constexpr const char* m_key_tenant_id = "tenant_id";
inline constexpr const char* m_key_tenant_name = "tenant_name";
inline constexpr const char* m_key_database_host = "database_host";
inline constexpr const char* m_key_database_name = "database_name";
inline constexpr const char* m_key_database_port = "database_port";
inline constexpr const char* m_key_database_ssl_mode = "database_ssl_mode";
inline constexpr const char* m_key_database_user_name = "database_user_name";
inline constexpr const char* m_key_database_user_password = "database_user_password";
inline constexpr const char* m_key_file_path = "file_path";
inline constexpr const char* m_key_chunk_size = "chunk_size";
inline constexpr const char* m_key_max_upload_file_size = "max_upload_file_size";
inline constexpr const char* m_key_max_single_upload_size = "max_single_upload_size";

// The value of text when it is decimal digits that fit a 32-bit signed
// integer (the file's integers); nothing otherwise.
std::optional<std::int32_t> parse_int32(const std::string& text);

// "<dir>/settings/server_setting.json".
std::filesystem::path settings_path(const std::filesystem::path& console_dir);

// Reads the JSON text into form, field by field, in the file's reading order.
// The first failure (parse error, missing or empty "tenant", missing key,
// wrong JSON type, integer outside 32 bits) ends the reading: fields read
// before it keep the file's values, the rest keep what form held.
void read_settings_text(const std::string& json_text, dv_form_data& form);
// The same from a file; a file that cannot be opened changes nothing.
void read_settings_file(const std::filesystem::path& path, dv_form_data& form);

// The exact text the console writes for form, or the text key of the first
// integer field whose text does not fit a 32-bit signed integer (or is not
// decimal digits). Invalid UTF-8 in a text field gives ERR_CONFIG_NO_AUTHORITY.
struct render_result {
  std::optional<std::string> text;
  dv_i18n_manager::Key error = dv_i18n_manager::PASS;
};
render_result render_settings(const dv_form_data& form);

// Replaces the file at path with text, mode 0600, through a temporary file in
// the same folder and a rename, so a failed write leaves the old file whole.
// False when any step fails.
bool write_settings_file(const std::filesystem::path& path, const std::string& text);

}  // namespace dv_settings_file
