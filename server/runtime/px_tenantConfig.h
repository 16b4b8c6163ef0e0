// Per-thread server settings with one PostgreSQL connection per tenant.
//
// px_tenantConfig reads ./settings/server_setting.json (validated, see
// px_settings_file.h) and opens one connection for each tenant; handlers reach
// a tenant's database through getPGConn with the tenant id of the caller's
// verified token. Every thread that touches the database builds its own
// object, so connections are never shared.
//
// Thread-safety: an object belongs to one thread; nothing is shared. The
// static getServerConfig may be called from any thread.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct px_tenantSettings;
struct px_serverSettings;

// One tenant's settings and its own connection (closed on destruction).
class px_tenantInfo {
 public:
  static constexpr std::size_t text_field_size = 128;  // 127 bytes and a terminator
  static constexpr std::size_t conninfo_field_size = 256;

  // Texts longer than their field are refused (std::invalid_argument); opens
  // the connection and throws std::runtime_error("Failed to create postgresql
  // connection") when it does not come up.
  px_tenantInfo(const std::string& db_name, const std::string& conn_str, const std::string& file_path,
                const std::string& tenant_name, std::uint64_t tenant_id, std::int32_t max_upload_file_size,
                std::int32_t max_single_upload_size, std::int32_t chunk_size);
  ~px_tenantInfo();
  px_tenantInfo(px_tenantInfo&& other) noexcept;
  px_tenantInfo& operator=(px_tenantInfo&& other) noexcept;
  px_tenantInfo(const px_tenantInfo&) = delete;
  px_tenantInfo& operator=(const px_tenantInfo&) = delete;

  std::string_view dbName() const { return m_db_name; }
  std::string_view connectionString() const { return m_conn_str; }
  std::string_view filePath() const { return m_file_path; }
  std::string_view tenantName() const { return m_tenant_name; }
  std::uint64_t tenantId() const { return m_tenant_id; }
  std::int32_t maxUploadFileSize() const { return m_max_upload_file_size; }
  std::int32_t maxSingleUploadSize() const { return m_max_single_upload_size; }
  std::int32_t chunkSize() const { return m_chunk_size; }
  // The connection; made again first when it is found broken or was dropped
  // after a time-out, waiting no longer than pg_deadline::next() (an attempt
  // not finished by then goes on at the next call, and the connection is
  // returned as it is).
  PGconn* connection() const;

 private:
  char m_db_name[text_field_size];
  char m_conn_str[conninfo_field_size];
  char m_file_path[text_field_size];
  char m_tenant_name[text_field_size];
  std::uint64_t m_tenant_id;
  std::int32_t m_max_upload_file_size;
  std::int32_t m_max_single_upload_size;
  std::int32_t m_chunk_size;
  PGconn* m_conn;
};

class px_tenantConfig {
 public:
  static constexpr const char* m_settingFileName = "./settings/server_setting.json";
  static constexpr const char* m_key_workPort = "work_port";
  static constexpr const char* m_key_threadCount = "thread_count";
  static constexpr const char* m_key_tenant = "tenant";
  static constexpr const char* m_key_tenantName = "tenant_name";
  static constexpr const char* m_key_tenantID = "tenant_id";
  static constexpr const char* m_key_filePath = "file_path";
  static constexpr const char* m_key_max_upload_file_size = "max_upload_file_size";
  static constexpr const char* m_key_max_single_upload_size = "max_single_upload_size";
  static constexpr const char* m_key_chunk_size = "chunk_size";
  static constexpr const char* m_key_max_open_uploads = "max_open_uploads_per_account";
  static constexpr const char* m_key_db_host = "database_host";
  static constexpr const char* m_key_db_port = "database_port";
  static constexpr const char* m_key_db_name = "database_name";
  static constexpr const char* m_key_db_user = "database_user_name";
  static constexpr const char* m_key_db_password = "database_user_password";
  static constexpr const char* m_key_db_sslMode = "database_ssl_mode";
  static constexpr const char* m_db_client_encoding = "utf8";
  static constexpr const char* m_db_connect_timeout = "2";  // seconds
  static constexpr std::int32_t m_unknown_tenant_size = 262144;

  // Reads only the work port and thread count (validating the whole file).
  // Throws as readSettingsFile does.
  static void getServerConfig(std::int32_t& work_port, std::int32_t& thread_count);

  // Settings that the default constructor takes instead of reading the file
  // again (the main thread reads it once for every thread). Call before the
  // threads start.
  static void shareSettings(const px_serverSettings& settings);

  // Reads the whole settings file (or takes the shared settings) and connects
  // to every tenant's database.
  // Throws std::runtime_error("Config file missing"), px_settings_error or
  // std::runtime_error("Failed to create postgresql connection").
  px_tenantConfig();
  explicit px_tenantConfig(const std::string& setting_file_name);
  explicit px_tenantConfig(const px_serverSettings& settings);
  ~px_tenantConfig();
  px_tenantConfig(const px_tenantConfig&) = delete;
  px_tenantConfig& operator=(const px_tenantConfig&) = delete;

  std::int32_t workPort() const { return m_work_port; }
  std::int32_t threadCount() const { return m_thread_count; }
  std::int32_t maxOpenUploadsPerAccount() const { return m_max_open_uploads; }
  const std::vector<px_tenantInfo>& tenants() const { return m_tenants; }

  // The tenant's connection (not owned by the caller); null and a critical
  // line for an unknown tenant. A connection found broken is made again as
  // connection() does.
  PGconn* getPGConn(std::uint64_t tenant_id) const;
  // Empty for an unknown tenant, without a log line.
  std::string_view getFileStorePath(std::uint64_t tenant_id) const;
  // Bytes; 262144 and a critical line for an unknown tenant.
  std::int32_t getChunkSize(std::uint64_t tenant_id) const;
  std::int32_t getSingleUploadSize(std::uint64_t tenant_id) const;
  bool checkTenantID(std::uint64_t tenant_id) const;

  // (tenant id, bytes) per tenant, in file order.
  std::vector<std::pair<std::uint64_t, std::int32_t>> getTenantMaxUploadFileSize() const;
  std::vector<std::pair<std::uint64_t, std::int32_t>> getTenantSingleUploadSize() const;
  std::vector<std::pair<std::uint64_t, std::int32_t>> getTenantChunkSize() const;

 private:
  const px_tenantInfo* find(std::uint64_t tenant_id) const;
  void build(const px_serverSettings& settings);

  std::int32_t m_work_port = 0;
  std::int32_t m_thread_count = 0;
  std::int32_t m_max_open_uploads = 0;
  std::vector<px_tenantInfo> m_tenants;
};
