/*
 * Binds parameters, runs one SQL statement and reads its result over libpq. The bind overloads end
 * in appendParam() or bindNull(), which fill parallel vectors in the shape the driver expects.
 * execute() hands the text to run(), which sends it directly when nothing is bound and otherwise
 * goes through runPrepared() and the per-thread statement cache. The result is kept in m_res,
 * which the cell readers use until the next execute() or reset(). Parameters stay bound after
 * execute(), so call reset() or clearParams() before binding another set.
 */
#include "server/core/pgBind.h"

#include <spdlog/spdlog.h>

#include "server/core/pgRoundTrip.h"

#include <cctype>

#include <atomic>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace {

// Zero-length values point here: libpq treats a null pointer as SQL NULL.
const char kEmptyValue = '\0';

constexpr int kBinaryFormat = 1;
constexpr int kTextFormat = 0;

// Statements prepared on one connection, by statement text and parameter
// types; valid while the connection's server process is the one they were
// prepared in.
struct prepared_statements {
  int backend_pid = 0;
  std::unordered_map<std::string, std::string> names;
};

// Names are unique in the process, so a connection that another thread used
// before (with a cache of its own) never meets a name twice.
std::atomic<unsigned long long> g_next_statement{0};

// Keyed by address, so a new connection at a reused address finds the old entry; preparedOn()
// tells them apart by backend pid.
thread_local std::unordered_map<const PGconn*, prepared_statements> t_prepared;

prepared_statements& preparedOn(PGconn* conn) {
  prepared_statements& cache = t_prepared[conn];
  const int pid = PQbackendPID(conn);
  if (cache.backend_pid != pid) {
    cache.names.clear();
    cache.backend_pid = pid;
  }
  return cache;
}

// The parameter types are part of the key because a statement is prepared for fixed types: the
// same text bound once with an int and once with a long long gives two keys and two prepared
// statements.
std::string cacheKey(const std::string& sql, const std::vector<Oid>& types) {
  std::string key(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
  key += '\0';
  key += sql;
  return key;
}

// The server no longer knows the prepared statement (deallocated, or the
// cache outlived its session), or its plan may not be reused.
bool mustPrepareAgain(const PGresult* res) {
  if (PQresultStatus(res) != PGRES_FATAL_ERROR) return false;
  const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  const std::string_view sqlstate(state);
  return sqlstate == "26000" || sqlstate == "0A000";
}

}  // namespace

namespace pg_cell_detail {

void throwTruncatedArray() {
  throw std::runtime_error("08ab7788_0507_47fc_a18c_91f0cb7ce2ab:array shorter than its header announces");
}
void throwArrayDimensions() {
  throw std::runtime_error("30441565_f8ae_4f55_b4ce_fa8c8815eea9:only one-dimensional arrays are supported");
}
void throwArrayElementLength() {
  throw std::runtime_error("eea2fd8b_aa08_48cb_b977_11289f6acb98:invalid array element length");
}
void throwNullTextElement() {
  throw std::length_error("b4d56779_767a_4b25_a79c_c2a9b6512b1a:NULL element in text array");
}
void throwValueTooLong() {
  throw std::length_error("94e10564_688b_45ac_958c_bcf82abd5a01:parameter longer than 2147483647 bytes");
}

}  // namespace pg_cell_detail

pgBind::pgBind(PGconn* conn) : m_conn(conn) {}

pgBind::~pgBind() = default;

void pgBind::reset() {
  m_res.reset();
  clearParams();
}

void pgBind::clear() { reset(); }

void pgBind::clearParams() {
  m_paramTypes.clear();
  m_paramValues.clear();
  m_paramLengths.clear();
  m_paramFormats.clear();
  m_paramBuffers.clear();
}

// Stores one parameter and its metadata. Lengths are int in libpq, hence the limit, and it is
// checked before anything is stored so that this throw leaves the parameters as they were.
void pgBind::appendParam(Oid oid, std::vector<char> buffer, int format) {
  if (buffer.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    pg_cell_detail::throwValueTooLong();
  }
  const int length = static_cast<int>(buffer.size());
  // m_paramBuffers may reallocate here, but moving the inner vectors keeps their heap storage, so
  // pointers already in m_paramValues stay valid. A type that stores short values inside itself,
  // such as std::string, would not give that guarantee.
  m_paramBuffers.push_back(std::move(buffer));
  const std::vector<char>& stored = m_paramBuffers.back();
  m_paramTypes.push_back(oid);
  m_paramValues.push_back(stored.empty() ? &kEmptyValue : stored.data());
  m_paramLengths.push_back(length);
  m_paramFormats.push_back(format);
}

void pgBind::bind(int value) { bindFixed(value); }
void pgBind::bind(long value) { bindFixed(value); }
void pgBind::bind(long long value) { bindFixed(value); }
void pgBind::bind(bool value) { bindFixed(value); }
void pgBind::bind(char value) { bindFixed(value); }
void pgBind::bind(float value) { bindFixed(value); }
void pgBind::bind(double value) { bindFixed(value); }

void pgBind::bind(const std::string& text) { bind(std::string_view(text)); }

void pgBind::bind(std::string_view text) {
  appendParam(pg_binary::kTextOid, std::vector<char>(text.begin(), text.end()), kBinaryFormat);
}

void pgBind::bind(const char* text) { bind(text == nullptr ? std::string_view() : std::string_view(text)); }

void pgBind::bind(const std::vector<std::uint8_t>& bytes) { bindBinary(bytes.data(), bytes.size()); }

void pgBind::bindBinary(const void* data, std::uint64_t size) {
  // With size 0 the range below is empty, so a null pointer is never read.
  if (data == nullptr) size = 0;
  if (size > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) pg_cell_detail::throwValueTooLong();
  const char* bytes = static_cast<const char*>(data);
  appendParam(pg_binary::kByteaOid, std::vector<char>(bytes, bytes + size), kBinaryFormat);
}

void pgBind::bindJson(std::string_view json) {
  // Text-format values are read up to their terminator, so it is copied too.
  // A zero byte inside the text would cut it short unnoticed; JSON never holds
  // one, so such a text is sent empty and the database refuses it.
  if (json.find('\0') != std::string_view::npos) json = {};
  // For {} this makes three bytes, and the length recorded is 3; libpq ignores the lengths of
  // text-format values and stops at the terminator.
  std::vector<char> buffer(json.size() + 1, '\0');
  std::copy(json.begin(), json.end(), buffer.begin());
  appendParam(pg_binary::kJsonbOid, std::move(buffer), kTextFormat);
}

// Adds no buffer, so m_paramBuffers can be shorter than the other vectors and must not be indexed
// by parameter number. The null pointer, not the length 0, is what makes it SQL NULL.
void pgBind::bindNull(Oid oid) {
  m_paramTypes.push_back(oid);
  m_paramValues.push_back(nullptr);
  m_paramLengths.push_back(0);
  m_paramFormats.push_back(kBinaryFormat);
}

pgBind::param_view pgBind::param(int index) const {
  const auto i = static_cast<std::size_t>(index);
  return {m_paramTypes.at(i), m_paramValues.at(i), m_paramLengths.at(i), m_paramFormats.at(i)};
}

PGresult* pgBind::run(const std::string& sql, pg_deadline::clock::time_point deadline) {
  if (!m_paramTypes.empty()) return runPrepared(sql, deadline);
  return pg_round_trip::exchange(
             m_conn, [&sql](PGconn* conn) { return PQsendQuery(conn, sql.c_str()); }, deadline)
      .release();
}

// Decides by the first word, after skipping leading blanks and parentheses: "(SELECT 1)" gives
// select and true. A text starting with WITH or with a comment gives false, so it is not repeated
// after a lost connection.
bool pgBind::onlyReads(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  std::size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  std::string word(sql.substr(i, end - i));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word == "select" || word == "show" || word == "values" || word == "table";
}

bool pgBind::recoverConnection(pg_deadline::clock::time_point deadline) {
  if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_BAD) return false;
  return pg_round_trip::reconnect(m_conn, deadline);
}

PQErrorCode pgBind::execute(std::string_view sql) {
  m_res.reset();
  // The driver reads the text up to a terminator; a view need not have one.
  const std::string text(sql);
  const bool withParams = !m_paramTypes.empty();
  // One deadline covers the first run, the reconnection and the repeat, so that they share a
  // single time allowance instead of getting one each.
  const pg_deadline::clock::time_point deadline = pg_deadline::next();
  // Read before the run: once the connection is lost, libpq reports the transaction state as
  // unknown.
  const bool outsideTransaction = m_conn != nullptr && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
  m_res.reset(run(text, deadline));
  const auto failed = [this] {
    return !m_res || (PQresultStatus(m_res.get()) != PGRES_COMMAND_OK &&
                      PQresultStatus(m_res.get()) != PGRES_TUPLES_OK);
  };
  // The order matters: recoverConnection() comes before the last two tests so that a lost
  // connection is reset even when the statement may not be repeated.
  if (failed() && recoverConnection(deadline) && outsideTransaction && onlyReads(text))
    m_res.reset(run(text, deadline));
  if (!m_res) {
    const char* prefix = withParams ? "4b531cb6_f538_42fc_948c_08cf07926413:PQexec failed: "
                                    : "0c698bb6_6471_4278_b788_d73666271667:PQexec failed: ";
    throw std::runtime_error(std::string(prefix) + PQerrorMessage(m_conn));
  }
  const ExecStatusType status = PQresultStatus(m_res.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return PQErrorCode::OK;
  // Results without an SQLSTATE, such as that of an empty query, give a null field and so
  // UNKNOWN_ERROR.
  return pqErrorCodeFromSqlState(PQresultErrorField(m_res.get(), PG_DIAG_SQLSTATE));
}

// Looks the statement up, prepares it on a miss, then runs it. The loop makes at most two passes:
// the second follows only when the first run reported a statement that must be prepared again.
PGresult* pgBind::runPrepared(const std::string& sql, pg_deadline::clock::time_point deadline) {
  prepared_statements& cache = preparedOn(m_conn);
  const std::string key = cacheKey(sql, m_paramTypes);
  const int count = static_cast<int>(m_paramTypes.size());
  for (int attempt = 0;; ++attempt) {
    auto found = cache.names.find(key);
    if (found == cache.names.end()) {
      std::string name = "qv_stmt_" + std::to_string(++g_next_statement);
      pg_owned_result prepared = pg_round_trip::exchange(
          m_conn,
          [&](PGconn* conn) {
            return PQsendPrepare(conn, name.c_str(), sql.c_str(), count, m_paramTypes.data());
          },
          deadline);
      // A failed preparation is returned as the statement's own result, so execute() maps its
      // error, and no name is cached.
      if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) return prepared.release();
      found = cache.names.emplace(key, std::move(name)).first;
    }
    pg_owned_result res = pg_round_trip::exchange(
        m_conn,
        [&](PGconn* conn) {
          return PQsendQueryPrepared(conn, found->second.c_str(), count, m_paramValues.data(),
                                     m_paramLengths.data(), m_paramFormats.data(), kBinaryFormat);
        },
        deadline);
    if (!res || attempt > 0 || !mustPrepareAgain(res.get())) return res.release();
    // The name is copied because erase() destroys the string. After 0A000 the server still holds
    // the old statement and this frees it; after 26000 there is nothing to drop, and the answer is
    // discarded either way.
    const std::string deallocate = "DEALLOCATE " + found->second;
    cache.names.erase(found);
    pg_round_trip::exchange(
        m_conn, [&deallocate](PGconn* conn) { return PQsendQuery(conn, deallocate.c_str()); }, deadline);
  }
}

void pgBind::forgetPrepared(const PGconn* conn) { t_prepared.erase(conn); }

std::size_t pgBind::preparedCount(const PGconn* conn) {
  const auto found = t_prepared.find(conn);
  return found == t_prepared.end() ? 0 : found->second.names.size();
}

std::string pgBind::getErrMsg() const { return m_res ? PQresultErrorMessage(m_res.get()) : std::string(); }

std::string pgBind::to_string(PQErrorCode code) { return pqErrorCodeName(code); }

int pgBind::getResNrow() const { return m_res ? PQntuples(m_res.get()) : 0; }

int pgBind::getResNcol() const { return m_res ? PQnfields(m_res.get()) : 0; }

long long pgBind::getAffectedRows() const {
  if (!m_res) return 0;
  const char* tuples = PQcmdTuples(m_res.get());
  // The count is empty for commands without one, such as CREATE TABLE; after the tag INSERT 0 3 it
  // is "3".
  if (tuples == nullptr || *tuples == '\0') return 0;
  return std::stoll(tuples);
}

bool pgBind::inResult(int row, int col) const {
  return row >= 0 && col >= 0 && row < getResNrow() && col < getResNcol();
}

bool pgBind::getIsNull(int row, int col) const {
  if (!inResult(row, col)) {
    throw std::out_of_range("be93251b_37ae_4130_a455_797824db1f79:Invalid row or column index");
  }
  return PQgetisnull(m_res.get(), row, col) == 1;
}

// The returned data points into m_res and is valid until the next execute(), reset() or clear().
pgBind::cell_ref pgBind::cell(int row, int col) const {
  // The range is tested first because PQgetisnull also answers 1 for a cell outside the result.
  if (!inResult(row, col)) throw std::out_of_range("Invalid row or column index");
  if (PQgetisnull(m_res.get(), row, col)) throw std::runtime_error("NULL value");
  return {PQgetvalue(m_res.get(), row, col), PQgetlength(m_res.get(), row, col),
          PQfformat(m_res.get(), col) == kBinaryFormat, PQftype(m_res.get(), col)};
}

std::vector<std::uint8_t> pgBind::getBytea(int row, int col) const {
  if (!inResult(row, col) || PQgetisnull(m_res.get(), row, col)) return {};
  const auto* data = reinterpret_cast<const std::uint8_t*>(PQgetvalue(m_res.get(), row, col));
  return std::vector<std::uint8_t>(data, data + PQgetlength(m_res.get(), row, col));
}
