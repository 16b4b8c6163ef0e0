/*
 * Converts between the form, which holds every field as text, and the JSON settings file. One
 * table drives both directions: it tells the reader and the writer where a field lives, whether
 * the file holds it as a number, and which error belongs to it. Reading stops at the first field
 * it cannot take, while rendering returns either the complete text or one error. Saving is
 * therefore two steps: render_settings makes the text, and write_settings_file puts it on disk
 * only if rendering succeeded and the caller passes it on.
 */
#include "console/dv_settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "console/dv_unique_fd.h"

namespace dv_settings_file {
namespace {

using json = nlohmann::json;

// One field of the form as the file holds it.
struct field_binding {
  const char* key;
  // Pointer to the form member, so that one loop can read or write each field through form.*field.
  std::string dv_form_data::*field;
  // True when the file holds a JSON number; the form's text must then pass parse_int32. The
  // database port is false here: it is a string in the file.
  bool is_integer;
  // True when the key belongs to the tenant object, false when it belongs to the root.
  bool in_tenant;
  // render_settings returns this for an integer field it cannot convert; string fields are copied
  // without a check.
  dv_i18n_manager::Key error;
};

// The order in which the reader takes the fields.
constexpr field_binding reading_order[] = {
    {m_key_thread_count, &dv_form_data::thread_count, true, false, dv_i18n_manager::ERR_THREADS},
    {m_key_work_port, &dv_form_data::work_port, true, false, dv_i18n_manager::ERR_WORK_PORT},
    {m_key_database_host, &dv_form_data::database_host, false, true, dv_i18n_manager::ERR_DB_HOST},
    {m_key_database_name, &dv_form_data::database_name, false, true, dv_i18n_manager::ERR_DB_NAME},
    {m_key_database_port, &dv_form_data::database_port, false, true, dv_i18n_manager::ERR_DB_PORT},
    {m_key_database_ssl_mode, &dv_form_data::database_ssl_mode, false, true,
     dv_i18n_manager::ERR_DB_SSL_MODE},
    {m_key_database_user_name, &dv_form_data::database_user_name, false, true,
     dv_i18n_manager::ERR_DB_USERNAME},
    {m_key_database_user_password, &dv_form_data::database_user_password, false, true,
     dv_i18n_manager::ERR_DB_PASSWORD},
    {m_key_tenant_id, &dv_form_data::tenant_id, true, true, dv_i18n_manager::ERR_USER_ID},
    {m_key_tenant_name, &dv_form_data::tenant_name, false, true, dv_i18n_manager::ERR_USER_NAME},
    {m_key_file_path, &dv_form_data::file_path, false, true, dv_i18n_manager::ERR_FILE_PATH},
    {m_key_chunk_size, &dv_form_data::chunk_size, true, true, dv_i18n_manager::ERR_CHUNK_SIZE},
    {m_key_max_upload_file_size, &dv_form_data::max_upload_file_size, true, true,
     dv_i18n_manager::ERR_MAX_FILE_SIZE},
    {m_key_max_single_upload_size, &dv_form_data::max_single_upload_size, true, true,
     dv_i18n_manager::ERR_SINGLE_UPLOAD_SIZE},
};

// A JSON number or boolean as the decimal text of a 32-bit integer (fraction
// dropped, true is 1); nothing when it is of another type or out of range.
std::optional<std::string> integer_text(const json& value) {
  constexpr auto lo = std::numeric_limits<std::int32_t>::min();
  constexpr auto hi = std::numeric_limits<std::int32_t>::max();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  // Unsigned values must be tested first: is_number_integer() is also true for them, and a value
  // above the signed 64-bit range would wrap in the get<std::int64_t>() below.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(hi)) return std::nullopt;
    return std::to_string(v);
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < lo || v > hi) return std::nullopt;
    return std::to_string(v);
  }
  if (value.is_number_float()) {
    // The fraction goes before the range test, so 2147483647.9 gives "2147483647" while
    // 2147483648.0 is refused. The test must precede the cast, because converting an out-of-range
    // double to an integer is undefined.
    double v = std::trunc(value.get<double>());
    if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return std::to_string(static_cast<std::int32_t>(v));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> parse_int32(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // from_chars would take a leading minus sign, so anything but digits is refused first. Leading
  // zeros pass: "007" gives 7.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "2147483648" consists of digits but overflows, which from_chars reports through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::filesystem::path settings_path(const std::filesystem::path& console_dir) {
  return console_dir / "settings" / "server_setting.json";
}

void read_settings_text(const std::string& json_text, dv_form_data& form) {
  json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a parse error yields a discarded value, which is no object and ends here
  // as well.
  if (!root.is_object()) return;
  auto tenants = root.find(m_key_tenant);
  if (tenants == root.end() || !tenants->is_array() || tenants->empty()) return;
  // Only the first tenant is read; since render_settings writes one tenant, any others are lost
  // when the result is saved over the file.
  const json& tenant = tenants->front();

  // The table order decides what survives a bad file: without "thread_count" nothing is read,
  // while a bad "tenant_id" still leaves the thread count, work port and database fields taken
  // from the file.
  for (const field_binding& binding : reading_order) {
    const json& object = binding.in_tenant ? tenant : root;
    // A first tenant that is no object still lets the root's fields be read.
    if (!object.is_object()) return;
    auto it = object.find(binding.key);
    if (it == object.end()) return;
    if (binding.is_integer) {
      std::optional<std::string> text = integer_text(*it);
      if (!text) return;
      form.*binding.field = *text;
    } else {
      if (!it->is_string()) return;
      form.*binding.field = it->get<std::string>();
    }
  }
}

void read_settings_file(const std::filesystem::path& path, dv_form_data& form) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  read_settings_text(text, form);
}

render_result render_settings(const dv_form_data& form) {
  // nlohmann::json's object is a std::map, so members come out in ascending
  // byte order of their keys.
  json tenant = json::object();
  json root = json::object();
  // The first bad integer in table order decides the error: if both thread count and chunk size
  // are empty, ERR_THREADS is returned.
  for (const field_binding& binding : reading_order) {
    json& object = binding.in_tenant ? tenant : root;
    const std::string& text = form.*binding.field;
    if (binding.is_integer) {
      std::optional<std::int32_t> value = parse_int32(text);
      if (!value) return {std::nullopt, binding.error};
      object[binding.key] = *value;
    } else {
      object[binding.key] = text;
    }
  }
  // This copies tenant, so it must follow the loop that fills it.
  root[m_key_tenant] = json::array({tenant});
  // dump() throws on text that is not valid UTF-8.
  try {
    return {root.dump(4), dv_i18n_manager::PASS};
  } catch (const json::exception&) {
    return {std::nullopt, dv_i18n_manager::ERR_CONFIG_NO_AUTHORITY};
  }
}

bool write_settings_file(const std::filesystem::path& path, const std::string& text) {
  // The temporary file sits beside the target because rename() cannot cross file systems.
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    // O_NOFOLLOW makes the open fail if a symbolic link sits at the temporary name.
    dv_unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return false;
    // The mode given to open() applies only to a newly created file, so fchmod also covers a
    // leftover one. The data is synced before the rename, so that the final name does not come to
    // point at contents still unwritten.
    if (::fchmod(fd.get(), 0600) != 0 || !write_all(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        !fd.close()) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace dv_settings_file
