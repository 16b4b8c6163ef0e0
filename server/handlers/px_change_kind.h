// px_change_kind: what the change handlers read of a part of any kind (a tag
// of px_part_kind.h) to test and to answer: the state of the part's latest
// row, the full stored record of a version, whether a version exists, and
// the statement that deletes one version. The change algorithms are
// templates over the kind tag; what differs between kinds beside this is
// each handler's own per-kind data.
//
// Every function runs on the caller's connection, inside the caller's
// transaction when one is open, and takes the site the caller answers with
// when nothing is found. A failed read is answered with that site too,
// standing for the read's failure (px_after): the answer writes the read's
// line, with the database's message, then the caller's. A caller that answers
// with the failing site itself calls the readers (px_part_readers.h).
//
// Thread-safety: called by the thread that owns the connection.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <utility>

#include "server/handlers/px_part_kind.h"
#include "server/handlers/px_part_readers.h"
#include "server/runtime/px_result.h"
#include "server/runtime/px_site.h"

// The latest row of a part as the change handlers test it.
struct px_latest_state {
  std::int32_t version = 0;
  char release_status = 0;
  char check_status = 0;
  std::string modifier;
};

// The part's latest row; else the failure of `none` (a failed read is handed
// up as `none` standing for it: the read's line, then none's).
template <class Kind>
px_result<px_latest_state> px_latestState(PGconn* conn, std::int64_t part_number, const px_site& none) {
  const auto read = work_query::readBriefInfo<Kind>(conn, {{part_number, 0}}, true);
  if (!read) return px_after(read.failure(), px_failed(none));
  if (read->empty()) return px_failed(none);
  const auto& brief = read->front();
  return px_latest_state{brief.version, static_cast<char>(brief.release_status),
                         static_cast<char>(brief.check_status), brief.modifier};
}

// The version's record with its log and children; else the failure of
// `none` (a record whose row or nested read failed is no answer).
template <class Kind>
px_result<typename Kind::all_info> px_storedRecord(PGconn* conn, std::int64_t part_number,
                                                   std::int32_t version, const px_site& none) {
  auto read = work_query::readAllInfo<Kind>(conn, part_number, version);
  if (!read) return px_after(read.failure(), px_failed(none));
  if (!read->has_value()) return px_failed(none);
  return std::move(**read);
}

// Nothing when the version exists; else `none` as a request that found
// nothing (warn unless the site names its level).
template <class Kind>
px_done px_requireVersion(PGconn* conn, std::int64_t part_number, std::int32_t version, const px_site& none) {
  const auto read = work_query::readExists<Kind>(conn, part_number, version);
  if (!read) return px_after(read.failure(), px_nothing(none));
  if (!*read) return px_nothing(none);
  return {};
}

// "delete from <table> where part_number=$1 and version=$2" of a kind, built
// once: $1 int8 part number, $2 int4 version.
template <class Kind>
const std::string& px_deleteVersionSql() {
  static const std::string sql =
      "delete from " + std::string(Kind::tables.table) + " where part_number=$1 and version=$2";
  return sql;
}

// The delete of a version only while it is the part's latest, checked out,
// in design and held by $3 (text): what check-in and update replace. Built
// once per kind.
template <class Kind>
const std::string& px_deleteHeldVersionSql() {
  static const std::string sql = px_deleteVersionSql<Kind>() +
                                 " and is_latest and check_status='O' and release_status='D' and modifier=$3";
  return sql;
}
