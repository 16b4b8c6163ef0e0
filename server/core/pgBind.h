// pgBind: one SQL statement over a libpq connection. Parameters are bound in
// $n order (each value copied into a buffer of its own and sent in binary
// format, JSON as text), execute() runs the statement and maps the outcome to
// a PQErrorCode, and the typed readers decode cells of binary results (any
// statement with parameters) and text results (statements without).
//
// Statements with parameters are prepared once per connection: the first
// execute of a statement text (with its parameter types) on a connection
// prepares it (PQprepare), later ones run the prepared statement
// (PQexecPrepared). The cache is per thread and per connection; it notices a
// reset connection by its new server process (a connection used by several
// threads in turn is prepared once per thread), and forgetPrepared() drops a
// connection's entries (call it before PQreset or PQfinish). A statement the
// server no longer knows is prepared again, once. Statements without
// parameters run with PQexec as they are (text results).
//
// A statement that fails because the connection was lost (PQstatus bad after
// the failure) resets the connection; when no transaction was open and the
// statement only reads (it begins with SELECT, SHOW, VALUES or TABLE), it is
// run once more on the fresh connection. Inside a transaction, or for a
// statement that may have changed data, the failure stands and the next
// statement runs on the fresh connection.
//
// Every round trip is bounded by pg_deadline (see pgRoundTrip.h): a
// statement without an answer in time throws pg_timeout_error, which fails
// the request that ran it.
//
// The connection is not owned and must outlive the object. Not thread-safe:
// an object is made, used and destroyed by the thread that owns the
// connection. Neither copied nor moved.
#pragma once

#include <libpq-fe.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/pgBinaryFormat.h"
#include "server/core/pgDeadline.h"
#include "server/core/pgErrorCode.h"

// Types a cell can be read as, and array elements can be bound as.
template <typename T>
concept pg_cell_type = pg_binary::fixed_width<T> || std::same_as<T, std::string>;

class pgBind {
 public:
  explicit pgBind(PGconn* conn);
  ~pgBind();
  pgBind(const pgBind&) = delete;
  pgBind& operator=(const pgBind&) = delete;
  pgBind(pgBind&&) = delete;
  pgBind& operator=(pgBind&&) = delete;

  // Releases the result and drops every parameter; the next bind is $1.
  void reset();
  // Same as reset().
  void clear();
  // Drops every parameter but keeps the result for reading.
  void clearParams();

  // Scalars: int4, int8 (long and long long, so int64_t binds as int8), bool,
  // "char", float4, float8, text (a literal binds as text, never as bool;
  // a null pointer or an empty text binds an empty text, not NULL), bytea.
  void bind(int value);
  void bind(long value);
  void bind(long long value);
  void bind(bool value);
  void bind(char value);
  void bind(float value);
  void bind(double value);
  void bind(const std::string& text);
  void bind(std::string_view text);
  void bind(const char* text);
  void bind(const std::vector<std::uint8_t>& bytes);
  // bytea from raw memory; null data or size 0 binds an empty bytea.
  void bindBinary(const void* data, std::uint64_t size);
  // jsonb in text format; the database parses it (empty text is rejected).
  void bindJson(std::string_view json);
  // SQL NULL of the given type; the only way to bind NULL.
  void bindNull(Oid oid);
  // One-dimensional binary array of int4, int8, bool, "char", float4,
  // float8 or text elements; an empty list binds an empty array.
  template <pg_cell_type T>
  void bindArray(const std::vector<T>& values);

  // Runs the statement with every parameter bound so far and keeps the result
  // (and the parameters). Throws pg_timeout_error (what() "timeout") when the
  // answer is not in by pg_deadline::next() -- the connection is then dropped,
  // so every later statement of the request fails too (none runs outside the
  // transaction it belonged to) until the connection is made again
  // (px_tenantInfo::connection, at the next request) -- and
  // std::runtime_error when the driver returns no result at all.
  PQErrorCode execute(std::string_view sql);

  // Whether sql only reads, so that running it twice changes nothing.
  static bool onlyReads(std::string_view sql);

  // The server's error message of the held result; empty without one.
  std::string getErrMsg() const;
  static std::string to_string(PQErrorCode code);

  // Forgets the statements prepared on conn by this thread (the connection is
  // about to be reset or closed).
  static void forgetPrepared(const PGconn* conn);
  // Statements this thread holds prepared on conn (for tests and benchmarks).
  static std::size_t preparedCount(const PGconn* conn);

  int getResNrow() const;
  int getResNcol() const;
  // Number from the command tag (rows inserted, updated, deleted, selected).
  long long getAffectedRows() const;

  // Throws std::out_of_range for a cell outside the result.
  bool getIsNull(int row, int col) const;
  // The cell, or `fallback` when it is NULL; otherwise as get().
  template <pg_cell_type T>
  T getOr(int row, int col, T fallback = T{}) const {
    return getIsNull(row, col) ? fallback : get<T>(row, col);
  }
  // Throws std::out_of_range outside the result, std::runtime_error
  // "NULL value" for NULL, and readScalar's errors for a malformed cell.
  template <pg_cell_type T>
  T get(int row, int col) const;
  // Copy of a bytea cell; empty for NULL or outside the result.
  std::vector<std::uint8_t> getBytea(int row, int col) const;
  // Elements of an array cell; empty for NULL or outside the result.
  template <pg_cell_type T = long long>
  std::vector<T> getArray(int row, int col) const;

  // Cell decoders behind get() and getArray().
  template <pg_cell_type T>
  static T readScalar(const char* data, int length, bool binary, Oid oid);
  template <pg_cell_type T>
  static std::vector<T> readArray(const char* data, int length, bool binary);

  // Read-only view of one bound parameter, as it is handed to the driver.
  struct param_view {
    Oid oid;
    const char* value;  // null for SQL NULL
    int length;
    int format;  // 1 binary, 0 text
  };
  int paramCount() const { return static_cast<int>(m_paramTypes.size()); }
  param_view param(int index) const;

 private:
  struct result_deleter {
    void operator()(PGresult* res) const { PQclear(res); }
  };
  struct cell_ref {
    const char* data;
    int length;
    bool binary;
    Oid oid;
  };

  void appendParam(Oid oid, std::vector<char> buffer, int format);
  template <pg_binary::fixed_width T>
  void bindFixed(T value);
  bool inResult(int row, int col) const;
  // PQexecPrepared of sql, preparing it first when this connection has not;
  // null when the driver gave no result.
  PGresult* runPrepared(const std::string& sql, pg_deadline::clock::time_point deadline);
  PGresult* run(const std::string& sql, pg_deadline::clock::time_point deadline);
  // After a failed statement: resets a lost connection; true when it is up
  // again.
  bool recoverConnection(pg_deadline::clock::time_point deadline);
  // The cell for get(): throws for an index outside the result or NULL.
  cell_ref cell(int row, int col) const;

  PGconn* m_conn;
  std::unique_ptr<PGresult, result_deleter> m_res;
  std::vector<Oid> m_paramTypes;
  std::vector<const char*> m_paramValues;
  std::vector<int> m_paramLengths;
  std::vector<int> m_paramFormats;
  std::vector<std::vector<char>> m_paramBuffers;
};

#include "server/core/pgBind_templates.h"  // IWYU pragma: export
