/*
 * Builds one thread's tenant connections from the settings and hands them out by tenant id. Each
 * px_tenantConfig constructor picks a source (shared copy, given struct or file) and passes it to
 * build(), which creates one px_tenantInfo per tenant; that object opens its connection while
 * being constructed and owns it until it is destroyed or moved from. Look-ups go through find(),
 * and getPGConn then lets connection() repair a broken link before returning it. The shared
 * settings pointer crosses threads, so it is read and replaced under g_shared_mutex.
 */
#include "server/runtime/px_tenantConfig.h"

#include "server/core/pgBind.h"
#include "server/core/pgRoundTrip.h"

#include <spdlog/spdlog.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "server/runtime/px_conninfo.h"
#include "server/runtime/px_settings_file.h"

namespace {

// N is deduced from the array, so the check follows the declared size: in a field of 128, a text
// of 127 bytes fits with its terminator and one of 128 throws instead of being cut.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text, const char* what) {
  if (text.size() >= N) throw std::invalid_argument(std::string(what) + " is longer than its field");
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

// A null PGconn from libpq means it could not allocate one, hence the fixed text. libpq ends its
// messages with a newline, which is stripped so that the log line does not break there.
std::string connectionError(PGconn* conn) {
  std::string message = conn != nullptr ? PQerrorMessage(conn) : "out of memory";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// A dead database host or a cut link is noticed within about 30 seconds
// (idle: probes after 10 s, 3 of them 5 s apart; unacknowledged data: 30 s),
// so a worker waiting on it comes back with a failure instead of hanging.
PGconn* connectWithKeepalives(const char* conninfo) {
  const char* const keys[] = {
      "dbname",           "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
      "tcp_user_timeout", nullptr};
  const char* const values[] = {conninfo, "1", "10", "5", "3", "30000", nullptr};
  // The last argument makes libpq expand the dbname value as a whole connection string. Later
  // keywords win over earlier ones, so the keepalive values override any given inside that string.
  return PQconnectdbParams(keys, values, 1);
}

}  // namespace

px_tenantInfo::px_tenantInfo(const std::string& db_name, const std::string& conn_str,
                             const std::string& file_path, const std::string& tenant_name,
                             std::uint64_t tenant_id, std::int32_t max_upload_file_size,
                             std::int32_t max_single_upload_size, std::int32_t chunk_size)
    : m_db_name{},
      m_conn_str{},
      m_file_path{},
      m_tenant_name{},
      m_tenant_id(tenant_id),
      m_max_upload_file_size(max_upload_file_size),
      m_max_single_upload_size(max_single_upload_size),
      m_chunk_size(chunk_size),
      m_conn(nullptr) {
  // The texts are copied before connecting: one that does not fit throws while m_conn is still
  // null, so no connection is left open.
  copyText(m_db_name, db_name, "database name");
  copyText(m_conn_str, conn_str, "connection string");
  copyText(m_file_path, file_path, "file path");
  copyText(m_tenant_name, tenant_name, "tenant name");
  m_conn = connectWithKeepalives(m_conn_str);
  if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
    const std::string message = connectionError(m_conn);
    // A constructor that throws gets no destructor call, so the failed connection is released
    // here. Its message was copied first because PQerrorMessage points into memory owned by the
    // connection.
    PQfinish(m_conn);
    m_conn = nullptr;
    SPDLOG_CRITICAL("Failed to create postgresql connection: connect info={}, errMsg={}",
                    redactPassword(m_conn_str), message);
    throw std::runtime_error("Failed to create postgresql connection");
  }
}

px_tenantInfo::~px_tenantInfo() {
  if (m_conn != nullptr) {
    // Both forget calls take the connection pointer, so they must run before PQfinish frees it.
    pgBind::forgetPrepared(m_conn);
    pg_round_trip::forget(m_conn);
    PQfinish(m_conn);
  }
}

px_tenantInfo::px_tenantInfo(px_tenantInfo&& other) noexcept
    : m_tenant_id(other.m_tenant_id),
      m_max_upload_file_size(other.m_max_upload_file_size),
      m_max_single_upload_size(other.m_max_single_upload_size),
      m_chunk_size(other.m_chunk_size),
      m_conn(other.m_conn) {
  std::memcpy(m_db_name, other.m_db_name, sizeof m_db_name);
  std::memcpy(m_conn_str, other.m_conn_str, sizeof m_conn_str);
  std::memcpy(m_file_path, other.m_file_path, sizeof m_file_path);
  std::memcpy(m_tenant_name, other.m_tenant_name, sizeof m_tenant_name);
  // Ownership passes over completely: with a null m_conn the source's destructor closes nothing,
  // and the connection is finished once.
  other.m_conn = nullptr;
  other.m_tenant_id = 0;
}

px_tenantInfo& px_tenantInfo::operator=(px_tenantInfo&& other) noexcept {
  // Without this check a self-move would close the object's own connection and then leave it with
  // a null pointer and tenant id 0.
  if (this == &other) return *this;
  if (m_conn != nullptr) {
    pgBind::forgetPrepared(m_conn);
    pg_round_trip::forget(m_conn);
    PQfinish(m_conn);
  }
  std::memcpy(m_db_name, other.m_db_name, sizeof m_db_name);
  std::memcpy(m_conn_str, other.m_conn_str, sizeof m_conn_str);
  std::memcpy(m_file_path, other.m_file_path, sizeof m_file_path);
  std::memcpy(m_tenant_name, other.m_tenant_name, sizeof m_tenant_name);
  m_tenant_id = other.m_tenant_id;
  m_max_upload_file_size = other.m_max_upload_file_size;
  m_max_single_upload_size = other.m_max_single_upload_size;
  m_chunk_size = other.m_chunk_size;
  m_conn = other.m_conn;
  other.m_conn = nullptr;
  other.m_tenant_id = 0;
  return *this;
}

// The method can be const because the pointer stays the same; the connection behind it is what
// changes. The result may still be broken after a failed reset, or null in a moved-from object, so
// a non-null pointer does not prove a working connection.
PGconn* px_tenantInfo::connection() const {
  // A connection the server closed while it lay idle (a restart, an ended
  // backend) still says OK until its input is read; read it first, so that
  // the request runs on a fresh connection instead of failing once.
  if (m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE)
    PQconsumeInput(m_conn);
  if (m_conn != nullptr && PQstatus(m_conn) != CONNECTION_OK) {
    SPDLOG_CRITICAL("The postgresql connection of tenant ID={} is broken, resetting it", m_tenant_id);
    // Bounded like a statement: a database that does not answer costs the
    // request its time-out, and the attempt goes on at the next request.
    if (!pg_round_trip::reconnect(m_conn, pg_deadline::next()))
      SPDLOG_CRITICAL("Failed to reset postgresql connection of tenant ID={}: {}", m_tenant_id,
                      connectionError(m_conn));
  }
  return m_conn;
}

// Goes to the file on each call, even after shareSettings. Both outputs are assigned after the
// read, so they keep their old values when it throws.
void px_tenantConfig::getServerConfig(std::int32_t& work_port, std::int32_t& thread_count) {
  const px_serverSettings settings = readSettingsFile(m_settingFileName);
  work_port = settings.work_port;
  thread_count = settings.thread_count;
}

namespace {
std::mutex g_shared_mutex;
// The settings are const and replaced as a whole: a reader copies the pointer under the mutex and
// then reads without it, and an older copy lives on until its last holder lets go.
std::shared_ptr<const px_serverSettings> g_shared_settings;

px_serverSettings loadSettingsFile(const std::string& setting_file_name) {
  try {
    return readSettingsFile(setting_file_name);
  } catch (const px_settings_error&) {
    throw;
  } catch (const std::runtime_error&) {
    SPDLOG_CRITICAL("Cannot open config file: {}", setting_file_name);
    throw;
  }
}

std::shared_ptr<const px_serverSettings> sharedSettings() {
  std::lock_guard lock(g_shared_mutex);
  return g_shared_settings;
}
}  // namespace

void px_tenantConfig::shareSettings(const px_serverSettings& settings) {
  // The copy is made before locking, so readers do not wait for the allocation.
  auto copy = std::make_shared<const px_serverSettings>(settings);
  std::lock_guard lock(g_shared_mutex);
  g_shared_settings = std::move(copy);
}

px_tenantConfig::px_tenantConfig() {
  const auto shared = sharedSettings();
  // A null pointer means that nothing was shared, and the file is read. The other branch is a
  // temporary, so the conditional yields a copy of the shared settings and build() does not work
  // on the shared object itself.
  build(shared ? *shared : loadSettingsFile(m_settingFileName));
}

px_tenantConfig::px_tenantConfig(const px_serverSettings& settings) { build(settings); }

px_tenantConfig::px_tenantConfig(const std::string& setting_file_name) {
  build(loadSettingsFile(setting_file_name));
}

// Tenants connect one after another, and the first failure throws out of the constructor;
// destroying m_tenants then closes the connections already opened.
void px_tenantConfig::build(const px_serverSettings& settings) {
  m_work_port = settings.work_port;
  m_thread_count = settings.thread_count;
  m_max_open_uploads = settings.max_open_uploads_per_account;
  // Room for every tenant up front keeps the vector from growing, and so from moving open
  // connections between objects.
  m_tenants.reserve(settings.tenants.size());
  for (const px_tenantSettings& t : settings.tenants)
    m_tenants.emplace_back(t.db_name, buildConnectionString(t), t.file_path, t.tenant_name, t.tenant_id,
                           t.max_upload_file_size, t.max_single_upload_size, t.chunk_size);
}

px_tenantConfig::~px_tenantConfig() = default;

// A linear scan in which the first entry wins if an id occurs twice. The returned pointer stays
// valid as long as this object, since m_tenants does not change after build().
const px_tenantInfo* px_tenantConfig::find(std::uint64_t tenant_id) const {
  for (const px_tenantInfo& t : m_tenants)
    if (t.tenantId() == tenant_id) return &t;
  return nullptr;
}

PGconn* px_tenantConfig::getPGConn(std::uint64_t tenant_id) const {
  const px_tenantInfo* t = find(tenant_id);
  if (t == nullptr) {
    SPDLOG_CRITICAL("Failed to get postgresql database connection which tenant ID={}", tenant_id);
    return nullptr;
  }
  return t->connection();
}

std::string_view px_tenantConfig::getFileStorePath(std::uint64_t tenant_id) const {
  const px_tenantInfo* t = find(tenant_id);
  // The view points into the tenant's own character array, so it must not outlive this object.
  return t != nullptr ? t->filePath() : std::string_view{};
}

std::int32_t px_tenantConfig::getChunkSize(std::uint64_t tenant_id) const {
  const px_tenantInfo* t = find(tenant_id);
  if (t == nullptr) {
    SPDLOG_CRITICAL("Failed to get chunk size which tenant ID={}", tenant_id);
    // The value alone does not tell an unknown tenant from one configured with 262144 bytes;
    // checkTenantID does.
    return m_unknown_tenant_size;
  }
  return t->chunkSize();
}

std::int32_t px_tenantConfig::getSingleUploadSize(std::uint64_t tenant_id) const {
  const px_tenantInfo* t = find(tenant_id);
  if (t == nullptr) {
    SPDLOG_CRITICAL("Failed to getSingleUploadSize");
    return m_unknown_tenant_size;
  }
  return t->maxSingleUploadSize();
}

bool px_tenantConfig::checkTenantID(std::uint64_t tenant_id) const { return find(tenant_id) != nullptr; }

namespace {
// The getter is a pointer to a member function, called on each tenant through (t.*get)(), so one
// loop serves the three public lists.
template <typename Getter>
std::vector<std::pair<std::uint64_t, std::int32_t>> collect(const std::vector<px_tenantInfo>& tenants,
                                                            Getter get) {
  std::vector<std::pair<std::uint64_t, std::int32_t>> out;
  out.reserve(tenants.size());
  for (const px_tenantInfo& t : tenants) out.emplace_back(t.tenantId(), (t.*get)());
  return out;
}
}  // namespace

std::vector<std::pair<std::uint64_t, std::int32_t>> px_tenantConfig::getTenantMaxUploadFileSize() const {
  return collect(m_tenants, &px_tenantInfo::maxUploadFileSize);
}
std::vector<std::pair<std::uint64_t, std::int32_t>> px_tenantConfig::getTenantSingleUploadSize() const {
  return collect(m_tenants, &px_tenantInfo::maxSingleUploadSize);
}
std::vector<std::pair<std::uint64_t, std::int32_t>> px_tenantConfig::getTenantChunkSize() const {
  return collect(m_tenants, &px_tenantInfo::chunkSize);
}
