// Reading and validating the server's settings file.
//
// The file is strict JSON (no comments). Every key is required, except
// "max_open_uploads_per_account" (default 64) and "database_timeout"
// (seconds a database round trip may wait for its answer, 30 when absent),
// and must have its JSON type; numbers must lie in their range and texts must
// fit the fixed fields of px_tenantInfo and hold no zero byte. Sizes are given
// in KiB and returned in bytes. A file that breaks any rule is refused as a
// whole with px_settings_error, whose text names the offending key; nothing
// is cut or defaulted.
//
// Thread-safety: free functions without shared state; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// The settings file exists but cannot be used; what() names the key.
class px_settings_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One tenant object of the file, sizes converted to bytes.
struct px_tenantSettings {
  std::string tenant_name;
  std::uint64_t tenant_id = 0;
  std::string file_path;
  std::int32_t max_upload_file_size = 0;
  std::int32_t max_single_upload_size = 0;
  std::int32_t chunk_size = 0;
  std::string db_host;
  std::string db_port;
  std::string db_name;
  std::string db_user;
  std::string db_password;
  std::string db_ssl_mode;
};

struct px_serverSettings {
  static constexpr std::int32_t default_database_timeout_s = 30;
  std::int32_t work_port = 0;
  std::int32_t thread_count = 0;
  std::int32_t database_timeout_s = default_database_timeout_s;
  std::vector<px_tenantSettings> tenants;
  // Uploads one account of a tenant may have open (leased, unfinished) at once.
  std::int32_t max_open_uploads_per_account = 64;
};

// Limits the reader enforces.
struct px_settings_limits {
  static constexpr std::size_t max_text_bytes = 127;      // tenant_name, file_path, database_name
  static constexpr std::size_t max_conninfo_bytes = 255;  // the built connection string
  static constexpr std::int64_t max_chunk_kib = 2048;     // one chunk fits one 2 MiB frame
  static constexpr std::int64_t max_size_kib = 2097151;   // bytes must fit a signed 32-bit integer
  static constexpr std::int64_t max_open_uploads = 1000000;
  static constexpr std::int64_t max_database_timeout_s = 86400;
};

// Largest settings file read (a few tenants take a few KiB).
inline constexpr std::size_t px_max_settings_file_bytes = 16 << 20;

// Opens and parses path. Throws std::runtime_error("Config file missing") when
// it does not exist and px_settings_error for every other fault (it cannot be
// read, is not a regular file, is too large, or breaks a rule). When `mode` is
// given it receives the file's permission bits.
px_serverSettings readSettingsFile(const std::string& path, unsigned* mode = nullptr);

// Parses settings from JSON text (same rules as the file).
px_serverSettings parseSettings(const std::string& json_text);
