/*
 * Builds a libpq connection string from tenant settings and strips the password from such a
 * string. buildConnectionString() sends each value through quoteConninfoValue(), and
 * redactPassword() follows the same quoting rules to find where each value ends.
 */
#include "server/runtime/px_conninfo.h"

#include <cctype>

#include "server/runtime/px_settings_file.h"
#include "server/runtime/px_tenantConfig.h"

std::string quoteConninfoValue(std::string_view value) {
  bool plain = !value.empty();
  for (char c : value)
    if (c == '\'' || c == '\\' || std::isspace(static_cast<unsigned char>(c))) plain = false;
  if (plain) return std::string(value);
  // For example, the value a b'c becomes 'a b\'c', and an empty value becomes '', which keeps the
  // next pair from being read as its value.
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string buildConnectionString(const px_tenantSettings& t) {
  std::string s;
  auto pair = [&s](const char* key, std::string_view value) {
    if (!s.empty()) s += ' ';
    s += key;
    s += '=';
    s += quoteConninfoValue(value);
  };
  pair("host", t.db_host);
  pair("port", t.db_port);
  pair("dbname", t.db_name);
  pair("user", t.db_user);
  pair("password", t.db_password);
  pair("client_encoding", px_tenantConfig::m_db_client_encoding);
  pair("sslmode", t.db_ssl_mode);
  pair("connect_timeout", px_tenantConfig::m_db_connect_timeout);
  return s;
}

std::string redactPassword(std::string_view conninfo) {
  // Walks key=value pairs by libpq's syntax, copying all but the password.
  std::string out;
  std::size_t i = 0;
  const std::size_t n = conninfo.size();
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    if (i >= n) break;
    const std::size_t start = i;
    while (i < n && conninfo[i] != '=' && !std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    const std::string_view key = conninfo.substr(start, i - start);
    while (i < n && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    if (i < n && conninfo[i] == '=') ++i;
    while (i < n && std::isspace(static_cast<unsigned char>(conninfo[i]))) ++i;
    if (i < n && conninfo[i] == '\'') {
      ++i;
      while (i < n && conninfo[i] != '\'') {
        // Skips the escaped character together with its backslash, so that \' does not end the
        // value; a backslash at the very end of the input is stepped over alone.
        if (conninfo[i] == '\\' && i + 1 < n) ++i;
        ++i;
      }
      if (i < n) ++i;
    } else {
      while (i < n && !std::isspace(static_cast<unsigned char>(conninfo[i]))) {
        if (conninfo[i] == '\\' && i + 1 < n) ++i;
        ++i;
      }
    }
    // For example, host=a password='x y' user=b yields host=a user=b: i is already past the whole
    // value, and kept pairs are copied as written, quotes included.
    if (key == "password") continue;
    if (!out.empty()) out += ' ';
    out += conninfo.substr(start, i - start);
  }
  return out;
}
