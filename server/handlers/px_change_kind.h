// px_change_kind: what the change handlers need to know of each part kind
// beyond its tables -- its record type, its part-type letter, and the readers
// they test and answer with: the state of the part's latest row, the full
// stored record of a version, and whether a version exists. The change
// algorithms are templates over these three structures.
//
// Every function runs on the caller's connection, inside the caller's
// transaction when one is open. Thread-safety: called by the thread that
// owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "server/handlers/px_part_tables.h"
#include "server/protocol/px_part_all_records.h"

// The latest row of a part as the change handlers test it.
struct px_latest_state {
  std::int32_t version = 0;
  char release_status = 0;
  char check_status = 0;
  std::string modifier;
};

struct px_mat_change {
  using record = mx_mat_all_info;
  static constexpr std::size_t index = 0;  // column of the per-kind text tables
  static constexpr const px_part_tables& tables = k_material_tables;
  static std::optional<px_latest_state> latest(PGconn* conn, std::int64_t part_number);
  static std::optional<record> stored(PGconn* conn, std::int64_t part_number, std::int32_t version);
  static bool exists(PGconn* conn, std::int64_t part_number, std::int32_t version);
};

struct px_doc_change {
  using record = mx_doc_all_info;
  static constexpr std::size_t index = 1;
  static constexpr const px_part_tables& tables = k_document_tables;
  static std::optional<px_latest_state> latest(PGconn* conn, std::int64_t part_number);
  static std::optional<record> stored(PGconn* conn, std::int64_t part_number, std::int32_t version);
  static bool exists(PGconn* conn, std::int64_t part_number, std::int32_t version);
};

struct px_sup_change {
  using record = mx_sup_all_info;
  static constexpr std::size_t index = 2;
  static constexpr const px_part_tables& tables = k_supplier_tables;
  static std::optional<px_latest_state> latest(PGconn* conn, std::int64_t part_number);
  static std::optional<record> stored(PGconn* conn, std::int64_t part_number, std::int32_t version);
  static bool exists(PGconn* conn, std::int64_t part_number, std::int32_t version);
};

// "delete from <table> where part_number=$1 and version=$2" of a kind, built
// once: $1 int8 part number, $2 int4 version.
template <class Kind>
const std::string& px_deleteVersionSql() {
  static const std::string sql =
      "delete from " + std::string(Kind::tables.table) + " where part_number=$1 and version=$2";
  return sql;
}
